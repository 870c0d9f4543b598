// How reply bytes are written as text: two upper-case hexadecimal digits and one blank per
// byte, both in the protocol log and in the snapshot line.
#pragma once

#include <QString>
#include <cstdint>

namespace varnek {

// 0x06 appends "06 ", 0xA5 appends "A5 ".
inline void AppendReplyByte(QString& chunk, std::uint8_t byte) {
    constexpr char digits[] = "0123456789ABCDEF";
    chunk.append(QLatin1Char(digits[byte >> 4]));
    chunk.append(QLatin1Char(digits[byte & 0x0F]));
    chunk.append(QLatin1Char(' '));
}

} // namespace varnek
