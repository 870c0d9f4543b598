// Writing and reading the virtual bus's line record.
#include "virtualbus/LineRecord.h"

namespace varnek::virtualbus {

std::array<std::uint8_t, lineRecordSize> encodeLine(const LineRecord& line) {
    // Shifting fixes the byte order whatever the machine's own: 115200 is 0x0001C200 and goes out
    // as 00 C2 01 00.
    return {static_cast<std::uint8_t>(lineRecord),
            static_cast<std::uint8_t>(line.baud),
            static_cast<std::uint8_t>(line.baud >> 8),
            static_cast<std::uint8_t>(line.baud >> 16),
            static_cast<std::uint8_t>(line.baud >> 24),
            line.dataBits,
            line.stopBitCode,
            line.parityCode};
}

LineRecord decodeLine(std::span<const std::uint8_t, lineRecordSize> record) {
    LineRecord line;
    // Each byte is widened before its shift; as a promoted int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
    line.baud = std::uint32_t(record[1]) | std::uint32_t(record[2]) << 8 | std::uint32_t(record[3]) << 16 |
                std::uint32_t(record[4]) << 24;
    line.dataBits = record[5];
    line.stopBitCode = record[6];
    line.parityCode = record[7];
    return line;
}

} // namespace varnek::virtualbus
