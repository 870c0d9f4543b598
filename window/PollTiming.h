// The cyclic poll's arithmetic: how many ticks a snapshot may stay unanswered, how many
// remain, when the check box starts counting down, and the caption it then shows.
#pragma once

#include <QString>
#include <cstdint>

namespace varnek {

struct PollTiming {
    std::uint32_t timeoutTicks;  // T: 3000 ms in ticks, 3000 div interval (truncating)
    std::int64_t remainingTicks; // R: T - ticks since the last request; negative once overdue
    std::uint32_t countdownFrom; // K: (T * 6) div 7; the countdown shows while R < K
};

// interval in milliseconds (the timer never runs at 0; 0 is treated as 1).
PollTiming PollTimingFor(std::uint32_t intervalMs, std::int32_t pollTicks);

// True when the wait for the outstanding snapshot has run out and the tick asks again.
inline bool PollExpired(const PollTiming& timing, std::int32_t pollTicks) {
    return static_cast<std::int64_t>(pollTicks) >= static_cast<std::int64_t>(timing.timeoutTicks);
}

// "Variablen zyklisch lesen (R)" while counting down, otherwise "Variablen zyklisch lesen".
QString PollCaption(const PollTiming& timing);

} // namespace varnek
