// Formatting of the trace lines.
#include "sim/TraceWriter.h"

#include <string>

namespace varnek::simulator {

// Turns bus events into text lines. The two character methods format into a small stack buffer,
// the others build a string, and writeLine ends and flushes each line.
void TraceWriter::hostCharacter(const BusCharacter& character) {
    if (stream_ == nullptr) return; // no formatting for nobody: floods pass through here
    const char kind = character.ninthBit == NinthBit::One    ? 'M'
                      : character.ninthBit == NinthBit::Zero ? 'S'
                                                             : 'N';
    char text[16];
    // Data 0x0A with the ninth bit one gives "> 0A M", six characters and the terminator, so 16
    // bytes suffice.
    std::snprintf(text, sizeof text, "> %02X %c", unsigned(character.data), kind);
    writeLine(text);
}

void TraceWriter::moduleCharacter(std::uint8_t data) {
    if (stream_ == nullptr) return;
    char text[16];
    std::snprintf(text, sizeof text, "< %02X", unsigned(data));
    writeLine(text);
}

void TraceWriter::lineSettings(const LineSettings& line) {
    writeLine(("# line " + describeLine(line)).c_str());
}

void TraceWriter::lost(std::size_t count) {
    writeLine(("# lost " + std::to_string(count)).c_str());
}

void TraceWriter::answeringModule(std::uint8_t address) {
    writeLine(("# module " + std::to_string(address) + " answers").c_str());
}

void TraceWriter::writeLine(const char* text) {
    // Checked here too, because lineSettings, lost and answeringModule call without a check of
    // their own.
    if (stream_ == nullptr) return;
    std::fputs(text, stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

} // namespace varnek::simulator
