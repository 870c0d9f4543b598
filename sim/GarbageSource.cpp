// Production of the unrequested bytes.
#include "sim/GarbageSource.h"

namespace varnek::simulator {

GarbageSource::GarbageSource(std::uint32_t bytesPerSecond, Clock::time_point start)
    : bytesPerSecond_(bytesPerSecond), start_(start) {}

std::vector<std::uint8_t> GarbageSource::takeDue(Clock::time_point now) {
    std::vector<std::uint8_t> bytes;
    if (bytesPerSecond_ == 0 || now < start_) return bytes;
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count();
    const std::uint64_t dueTotal = std::uint64_t(elapsed) * bytesPerSecond_ / 1'000'000;
    while (produced_ < dueTotal) {
        bytes.push_back(nextByte());
        ++produced_;
    }
    return bytes;
}

std::optional<GarbageSource::Clock::time_point> GarbageSource::nextDueAt() const {
    if (bytesPerSecond_ == 0) return std::nullopt;
    // The first microsecond at which produced_ + 1 bytes are due.
    const std::uint64_t micros = ((produced_ + 1) * 1'000'000 + bytesPerSecond_ - 1) / bytesPerSecond_;
    return start_ + std::chrono::microseconds(micros);
}

std::uint8_t GarbageSource::nextByte() {
    // xorshift32: cheap and good enough to look like line noise.
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return std::uint8_t(state_ >> 24);
}

} // namespace varnek::simulator
