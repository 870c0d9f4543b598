// Conversion of an edit box's text to a 32-bit signed integer, and the rules that turn
// such an integer into the bytes of a frame.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace varnek {

// Leading spaces, an optional sign, then decimal digits or hexadecimal digits after
// "$", "x", "X", "0x" or "0X" (at most 8 significant, a 32-bit pattern); nothing after.
// Returns nothing when the text is not such a number.
std::optional<std::int32_t> TryStrToInt(const QString& text);

// As TryStrToInt, but a text that is no number throws EConvertError with the message
// "'<text>' ist kein gültiger Integerwert".
std::int32_t StrToInt(const QString& text);

// The low 8 bits of a value: what goes into a payload byte or the module address.
inline std::uint8_t LowByte(std::int32_t value) {
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(value));
}

// The two program-address bytes of commands 5 and 6: low byte A mod 256, high byte the
// low 8 bits of A / 256 truncated toward zero (so -1 gives FF 00).
struct ProgramAddressBytes {
    std::uint8_t low;
    std::uint8_t high;
};
inline ProgramAddressBytes SplitProgramAddress(std::int32_t programAddress) {
    return {LowByte(programAddress), LowByte(programAddress / 256)};
}

// value + 1 with 32-bit wrap-around (2147483647 + 1 is -2147483648).
inline std::int32_t WrappingIncrement(std::int32_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
}

} // namespace varnek
