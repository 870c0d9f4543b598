// The module's transmit line: bytes queued for the host leave no faster than the host's
// baud rate allows, 11 bits per character (start, 8 data, ninth bit, stop).
#pragma once

#include "protocol/Line.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace varnek::simulator {

// Due times are computed from a monotonic clock rather than by sleeping per byte, so a burst
// of replies keeps its exact rate however late the caller comes to collect it.
class ReplyPacer {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int bitsPerCharacter = varnek::bitsPerCharacter;
    // The module's transmit buffer: a host that asks faster than the line can answer loses
    // the replies that no longer fit.
    static constexpr std::size_t capacity = 64 * 1024;

    // Time on the line per character; a baud rate of 0 sends at once.
    void setBaud(std::uint32_t baud);
    // With pacing off, every queued byte is due at once.
    void setPacing(bool pacing) { pacing_ = pacing; }

    // Returns how many of the bytes did not fit and were lost (the last ones).
    std::size_t enqueue(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // The bytes whose last bit has left the line by now, in order.
    std::vector<std::uint8_t> takeDue(Clock::time_point now);
    // When the next queued byte is due; nothing while the queue is empty.
    std::optional<Clock::time_point> nextDueAt() const;
    bool empty() const { return queue_.empty(); }

private:
    std::deque<std::uint8_t> queue_;
    Clock::duration characterTime_{};
    Clock::time_point lineFreeAt_{}; // when the character before the head has left the line
    bool pacing_ = true;
};

} // namespace varnek::simulator
