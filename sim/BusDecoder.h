// Reads frames out of the characters on the bus as the module's receiver sees them: an
// address character (ninth bit 1) opens a frame, the body and checksum follow with ninth bit 0.
#pragma once

#include "sim/ModuleCommand.h"

#include <cstdint>
#include <optional>

namespace varnek::simulator {

// Frame on the wire (after the address character):
//   0x00, command, payload length n, n payload bytes, checksum = sum of those 3+n bytes mod 256.
// A frame for another address, with a wrong checksum, a body byte 0 other than 0x00, a length
// other than the command requires, or a character without ninth bit 1 where an address is due,
// is dropped; the decoder then waits for the next address character.
class BusDecoder {
public:
    explicit BusDecoder(std::uint8_t moduleAddress) : moduleAddress_(moduleAddress) {}

    // One readable character; returns the frame it completes, if any.
    std::optional<Frame> receive(std::uint8_t data, bool ninthBit);

    // A garbled character (framing error): the frame in progress is lost.
    void abandonFrame() { state_ = State::WaitingForAddress; }

private:
    enum class State { WaitingForAddress, Leading, Command, Length, Payload, Checksum };

    std::uint8_t moduleAddress_;
    State state_ = State::WaitingForAddress;
    Frame frame_;
    std::uint8_t payloadLength_ = 0;
    std::uint8_t sum_ = 0;
};

} // namespace varnek::simulator
