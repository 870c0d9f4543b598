// The manual-reset event of overlapped requests.
#include "link/driver/ManualResetEvent.h"

#include <chrono>

namespace varnek {

// Keeps one flag under a mutex and wakes all waiters through a condition variable once it is set.
void ManualResetEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        signalled_ = true;
    }
    changed_.notify_all();
}

void ManualResetEvent::Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool ManualResetEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

bool ManualResetEvent::Wait(std::uint32_t milliseconds) const {
    std::unique_lock lock(mutex_);
    // The flag is tested before sleeping and after each wake-up, so an earlier Set counts and a
    // spurious wake-up does not.
    return changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return signalled_; });
}

} // namespace varnek
