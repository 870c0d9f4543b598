// Writes the protocol decoder's table (Python) from the program's own command table and
// snapshot layout, so that the decoder names and sizes every command as the programs do.
// Run at build time: decoder-table FILE.
#include "protocol/Commands.h"
#include "protocol/Snapshot.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// The names go into Python string literals unescaped: only printable ASCII without quotes
// or backslashes may pass.
bool plainText(std::string_view text) {
    for (const char character : text)
        if (character < 0x20 || character > 0x7E || character == '\'' || character == '\\') return false;
    return !text.empty();
}

std::string hexByte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

} // namespace

int main(int argc, char** argv) {
    using namespace varnek;
    if (argc != 2) {
        std::fputs("usage: decoder-table FILE\n", stderr);
        return 2;
    }
    std::string table = "# The Varnek command table and snapshot layout, written at build time from the\n"
                        "# program's own tables. Do not edit: the build writes it anew.\n\n"
                        "# code: (name, payload length, reply bytes)\n"
                        "COMMANDS = {\n";
    for (const CommandInfo& command : kCommandSet) {
        if (!plainText(command.name)) {
            std::fprintf(stderr, "decoder-table: command %u has no plain name\n", unsigned(command.code));
            return 1;
        }
        table += "    " + hexByte(command.code) + ": ('" + std::string(command.name) + "', " +
                 std::to_string(command.payloadLength) + ", " + std::to_string(command.replyBytes) + "),\n";
    }
    table += "}\n\n";
    table += "ACKNOWLEDGE = " + hexByte(kAcknowledge) + "\n";
    table += "NEGATIVE_ACKNOWLEDGE = " + hexByte(kNegativeAcknowledge) + "\n";
    table += "READ_VARIABLES = " + hexByte(Command::readVariables.code) + "\n";
    table += "READ_PROGRAM_BYTE = " + hexByte(Command::readProgramByte.code) + "\n";
    table += "SNAPSHOT_BYTE_NAMES = (";
    // Appended piece by piece: GCC 12 at -O3 takes "'" + std::string for an overlapping copy.
    for (const std::string_view name : kSnapshotByteNames) {
        table += '\'';
        table += name;
        table += "', ";
    }
    table += ")\n";
    table += "VARIABLE_COUNT = " + std::to_string(kVariableCount) + "\n";

    // Written whole or not at all, so that a failed build leaves no half table behind.
    const std::string part = std::string(argv[1]) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr) {
        std::fprintf(stderr, "decoder-table: cannot create %s\n", part.c_str());
        return 1;
    }
    const bool written = std::fwrite(table.data(), 1, table.size(), file) == table.size();
    if (std::fclose(file) != 0 || !written || std::rename(part.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "decoder-table: cannot write %s\n", argv[1]);
        std::remove(part.c_str());
        return 1;
    }
    return 0;
}
