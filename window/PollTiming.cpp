// The poll's timeout, countdown and caption, computed from the timer interval.
#include "window/PollTiming.h"

#include <algorithm>

namespace varnek {

namespace {
// Dividing this limit by the timer interval gives the tick budget from which the remaining count,
// the countdown threshold and the caption all follow.
constexpr std::uint32_t kReplyTimeoutMs = 3000;
}

PollTiming PollTimingFor(std::uint32_t intervalMs, std::int32_t pollTicks) {
    // The lower bound of 1 prevents a division by zero; 20 ms gives 150 ticks.
    const std::uint32_t timeout = kReplyTimeoutMs / std::max<std::uint32_t>(intervalMs, 1);
    // Widening before the subtraction lets an overdue wait go negative instead of wrapping. 150
    // ticks give a threshold of 128.
    return PollTiming{timeout, static_cast<std::int64_t>(timeout) - pollTicks, (timeout * 6) / 7};
}

QString PollCaption(const PollTiming& timing) {
    if (timing.remainingTicks < static_cast<std::int64_t>(timing.countdownFrom))
        return QStringLiteral("Variablen zyklisch lesen (%1)").arg(timing.remainingTicks);
    return QStringLiteral("Variablen zyklisch lesen");
}

} // namespace varnek
