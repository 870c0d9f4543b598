// Frame recognition on the module's side of the bus.
#include "sim/BusDecoder.h"

namespace varnek::simulator {

std::optional<Frame> BusDecoder::receive(std::uint8_t data, bool ninthBit) {
    if (ninthBit) {
        // An address character always opens a new frame, even in the middle of another one:
        // that is how a module in multiprocessor mode recovers from a broken frame.
        state_ = data == moduleAddress_ ? State::Leading : State::WaitingForAddress;
        frame_ = Frame{};
        sum_ = 0;
        return std::nullopt;
    }
    switch (state_) {
    case State::WaitingForAddress:
        break;
    case State::Leading:
        state_ = data == 0x00 ? State::Command : State::WaitingForAddress;
        break;
    case State::Command:
        frame_.command = data;
        sum_ = std::uint8_t(sum_ + data);
        state_ = State::Length;
        break;
    case State::Length: {
        const auto required = requiredPayloadLength(frame_.command);
        if (required && *required != data) {
            state_ = State::WaitingForAddress;
            break;
        }
        payloadLength_ = data;
        sum_ = std::uint8_t(sum_ + data);
        state_ = payloadLength_ == 0 ? State::Checksum : State::Payload;
        break;
    }
    case State::Payload:
        frame_.payload.push_back(data);
        sum_ = std::uint8_t(sum_ + data);
        if (frame_.payload.size() == payloadLength_) state_ = State::Checksum;
        break;
    case State::Checksum:
        state_ = State::WaitingForAddress;
        if (data == sum_) return std::move(frame_);
        break;
    }
    return std::nullopt;
}

} // namespace varnek::simulator
