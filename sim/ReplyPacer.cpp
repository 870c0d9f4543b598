// Pacing of the bytes the module sends.
#include "sim/ReplyPacer.h"

#include <algorithm>

namespace varnek::simulator {

// Queues reply bytes and releases each one when its character time on the line has passed. enqueue
// pulls lineFreeAt_ up to now on an idle line, and takeDue moves it on by one character per byte
// taken. The character time set here, about 14.7 microseconds for 11 bits at 750000 baud, also
// applies to bytes already queued.
void ReplyPacer::setBaud(std::uint32_t baud) {
    using std::chrono::nanoseconds;
    characterTime_ = baud == 0 ? Clock::duration{}
                               : std::chrono::duration_cast<Clock::duration>(
                                     nanoseconds(std::int64_t(bitsPerCharacter) * 1'000'000'000 / baud));
}

std::size_t ReplyPacer::enqueue(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // An idle line starts the first character now, not when it was last busy.
    if (queue_.empty()) lineFreeAt_ = std::max(lineFreeAt_, now);
    // The queue is never filled beyond capacity, so this subtraction cannot wrap.
    const std::size_t fitting = std::min(bytes.size(), capacity - queue_.size());
    queue_.insert(queue_.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(fitting));
    return bytes.size() - fitting;
}

std::vector<std::uint8_t> ReplyPacer::takeDue(Clock::time_point now) {
    std::vector<std::uint8_t> due;
    if (!pacing_) {
        due.assign(queue_.begin(), queue_.end());
        queue_.clear();
        return due;
    }
    while (!queue_.empty()) {
        // A byte due exactly now is still taken.
        if (lineFreeAt_ + characterTime_ > now) break;
        lineFreeAt_ += characterTime_;
        due.push_back(queue_.front());
        queue_.pop_front();
    }
    return due;
}

std::optional<ReplyPacer::Clock::time_point> ReplyPacer::nextDueAt() const {
    if (queue_.empty()) return std::nullopt;
    // Without pacing the clock's epoch stands for "already due".
    return pacing_ ? lineFreeAt_ + characterTime_ : Clock::time_point{};
}

} // namespace varnek::simulator
