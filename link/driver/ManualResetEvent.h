// A manual-reset event on the standard library: it stays signalled until reset, and a
// wait can be bounded. Overlapped driver requests carry one and signal it when done.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace varnek {

class ManualResetEvent {
public:
    explicit ManualResetEvent(bool signalled = false) : signalled_(signalled) {}
    ManualResetEvent(const ManualResetEvent&) = delete;
    ManualResetEvent& operator=(const ManualResetEvent&) = delete;

    void Set();
    void Reset();
    bool IsSet() const;
    // True when the event is (or becomes) signalled within the time; false on time-out.
    bool Wait(std::uint32_t milliseconds) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool signalled_;
};

} // namespace varnek
