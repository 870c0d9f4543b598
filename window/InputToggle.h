// The external-input byte a press on one of the I/O panel's toggles sends: the byte in the
// box with the toggle's bit set, or cleared when the toggle shows the bit as set.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>

// Fill colours of the toggles: the bit was set (bright green) or clear (dark green) in
// the last snapshot.
inline const QColor kBitSetColour(0, 255, 0);
inline const QColor kBitClearColour(0, 128, 0);

// boxValue: the number in the box (only its low 8 bits count); tag: the toggle's bit
// mask (only its low 8 bits count); shownSet: the toggle shows the bit as set.
std::uint8_t ToggledInputByte(std::int32_t boxValue, int tag, bool shownSet);

// How the box shows the byte afterwards: "0x" and two upper-case hexadecimal digits.
QString InputByteText(std::uint8_t value);
