// The identity answer of the virtual bus, written by the simulator and the test far ends and
// read by the driver's listing: the answer byte 'I', a length byte and the USB description,
// a length byte and the serial number. Both ends use these two functions. Qt-free.
#pragma once

#include "virtualbus/VirtualBusWire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnek::virtualbus {

// The longest identity answer: answer byte, two length bytes and the longest texts.
inline constexpr std::size_t maximumIdentitySize = 3 + maximumDescription + maximumSerialNumber;

struct Identity {
    std::string description;
    std::string serialNumber;
};

// The answer for an identity; texts longer than the bus allows are cut to its maxima.
std::vector<std::uint8_t> encodeIdentity(std::string_view description, std::string_view serialNumber);

// An identity answer read as far as it has come.
struct IdentityReading {
    enum class State { Incomplete, Malformed, Complete } state = State::Incomplete;
    Identity identity; // when Complete
};
// Malformed: not an identity answer, a length over the maximum, or a serial number that could
// not name a socket. Bytes after a complete answer are ignored.
IdentityReading readIdentity(std::string_view answer);

} // namespace varnek::virtualbus
