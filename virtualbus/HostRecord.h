// The records the driver layer sends to the far end of a virtual adapter once it is open:
// line settings, characters with or without a ninth bit, and purges.
#pragma once

#include "virtualbus/LineRecord.h"

#include <cstdint>

namespace varnek::virtualbus {

// The ninth (parity) bit of a character; None for a character sent without parity.
enum class NinthBit : std::uint8_t { None, Zero, One };

struct BusCharacter {
    std::uint8_t data = 0;
    NinthBit ninthBit = NinthBit::None;
};

struct HostRecord {
    enum class Kind : std::uint8_t { Line, Character, Purge };
    Kind kind = Kind::Character;
    LineRecord line;        // Kind::Line
    BusCharacter character; // Kind::Character
    std::uint8_t purgeMask = 0;
};

} // namespace varnek::virtualbus
