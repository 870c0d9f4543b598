// Building the external-input byte from a toggle press.
#include "window/InputToggle.h"

// Both numbers are cut to their low 8 bits before the bit operation: box 0x105 with tag 4 gives
// 0x01 when shown set, 0x05 otherwise.
std::uint8_t ToggledInputByte(std::int32_t boxValue, int tag, bool shownSet) {
    const auto box = static_cast<std::uint8_t>(static_cast<std::uint32_t>(boxValue));
    const auto mask = static_cast<std::uint8_t>(static_cast<unsigned>(tag));
    return shownSet ? static_cast<std::uint8_t>(box & ~mask) : static_cast<std::uint8_t>(box | mask);
}

QString InputByteText(std::uint8_t value) {
    return QString::asprintf("0x%02X", value);
}
