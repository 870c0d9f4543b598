// Writes the trace of the bus: one line per character in either direction and one per change
// of the host's line settings, flushed as written, so other tools can follow it live.
#pragma once

#include "sim/LineSettings.h"
#include "virtualbus/HostRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace varnek::simulator {

// Line formats:
//   > XX M      character from the host, ninth bit 1 (XX: two upper-case hex digits)
//   > XX S      character from the host, ninth bit 0
//   > XX N      character from the host sent without a parity bit
//   < XX        character from the module to the host
//   # line BAUD BITS STOP PARITY   the host's new line settings, e.g. "# line 750000 8 1 space"
//   # lost N     N characters from the module lost: its transmit buffer was full, or the host
//                did not take what it had been sent
//   # module A answers   on a bus of several modules: the module at address A (decimal) took
//                the frame just traced and queued its reply, whose characters follow
class TraceWriter {
public:
    // The writer does not own the stream; nullptr writes nothing.
    explicit TraceWriter(std::FILE* stream) : stream_(stream) {}

    void hostCharacter(const BusCharacter& character);
    void moduleCharacter(std::uint8_t data);
    void lineSettings(const LineSettings& line);
    void lost(std::size_t count);
    void answeringModule(std::uint8_t address);

private:
    void writeLine(const char* text);

    std::FILE* stream_;
};

} // namespace varnek::simulator
