// The line record of the virtual bus: the settings the host puts in force on the adapter,
// sent by the driver layer's virtual adapter whenever they change and read by the simulator.
// Both ends use these two functions. Qt-free.
#pragma once

#include "virtualbus/VirtualBusWire.h"

#include <array>
#include <cstdint>
#include <span>

namespace varnek::virtualbus {

// Codes as the driver layer's line format carries them, unchanged on the bus.
enum class StopBitCode : std::uint8_t { One = 0, OneAndAHalf = 1, Two = 2 };
enum class ParityCode : std::uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct LineRecord {
    std::uint32_t baud = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBitCode = 0;
    std::uint8_t parityCode = 0;

    bool operator==(const LineRecord&) const = default;
};

// Wire form: 'L', baud (4 bytes, little-endian), data bits, stop-bit code, parity code.
std::array<std::uint8_t, lineRecordSize> encodeLine(const LineRecord& line);
// A whole record as encodeLine writes it, its type byte first.
LineRecord decodeLine(std::span<const std::uint8_t, lineRecordSize> record);

} // namespace varnek::virtualbus
