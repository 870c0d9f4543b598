// A frame as the simulated module reads it, and the payload length each command's frame must
// announce. The command codes themselves are the protocol's (protocol/Frame.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace varnek::simulator {

// The payload length a frame of this command must announce; nothing for code 7 and
// unknown codes, whose frames are read with whatever length they announce.
std::optional<std::uint8_t> requiredPayloadLength(std::uint8_t command);

// One frame addressed to this module with a correct checksum.
struct Frame {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

} // namespace varnek::simulator
