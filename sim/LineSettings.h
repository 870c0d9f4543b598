// The line settings the host has put in force on the adapter, and whether the module's
// receiver can read characters sent with them.
#pragma once

#include <cstdint>
#include <string>

namespace varnek::simulator {

// Codes as the driver layer sends them in its line records.
enum class StopBitCode : std::uint8_t { One = 0, OneAndAHalf = 1, Two = 2 };
enum class ParityCode : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct LineSettings {
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBitCode = 0;
    std::uint8_t parityCode = 0;

    bool operator==(const LineSettings&) const = default;
};

// The module's receiver is fixed at this rate and accepts characters up to this far off it.
constexpr std::uint32_t standardModuleBaud = 750000;
constexpr std::uint32_t at89lp4052ModuleBaud = 625000;
constexpr int baudTolerancePercent = 3;

// "BAUD BITS STOP PARITY" as the trace shows it, for example "750000 8 1 space".
std::string describeLine(const LineSettings& line);

// True when a character sent with these settings reaches a receiver listening at moduleBaud
// with 8 data bits intact: the rate within the tolerance, 8 data bits, and at most one and a
// half stop bits (a receiver samples only one, so half a bit more still frames correctly).
bool moduleCanRead(const LineSettings& line, std::uint32_t moduleBaud);

} // namespace varnek::simulator
