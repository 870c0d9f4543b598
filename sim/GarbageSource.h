// Unrequested bytes at a steady rate, as a noisy bus or a chattering module would produce them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace varnek::simulator {

class GarbageSource {
public:
    using Clock = std::chrono::steady_clock;

    // bytesPerSecond 0 produces nothing. The bytes follow a fixed pseudo-random sequence, so a
    // run can be repeated byte for byte.
    GarbageSource(std::uint32_t bytesPerSecond, Clock::time_point start);

    // The bytes that have fallen due since the last call.
    std::vector<std::uint8_t> takeDue(Clock::time_point now);
    std::optional<Clock::time_point> nextDueAt() const;

private:
    std::uint8_t nextByte();

    std::uint32_t bytesPerSecond_;
    Clock::time_point start_;
    std::uint64_t produced_ = 0;
    std::uint32_t state_ = 0x2545F491;
};

} // namespace varnek::simulator
