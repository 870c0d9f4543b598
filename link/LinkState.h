// The link state, once per program: the open adapter's handle, the run flag of the two
// threads, the notification window and the two rings. Only one link component may have its
// adapter open at a time.
#pragma once

#include "link/driver/D2XX.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace varnek::link {

class NotifyWindow;

inline constexpr std::uint32_t ringSize = 262144;

// A ring whose positions each belong to one thread; only the count is shared, and every
// change to it is one atomic add made after the bytes are in (producer) or out (consumer).
struct Ring {
    std::array<std::uint8_t, ringSize> bytes{};
    std::uint32_t writePosition = 0; // receive ring: receive thread; transmit ring: nobody fills it
    std::uint32_t readPosition = 0;  // receive ring: user-interface thread; transmit ring: transmit thread
    std::atomic<std::uint32_t> count{0};
};

// An overlapped driver request's record, the event it signals and the bytes it reads into or
// writes from, kept together on the heap so that a request the driver does not let go of can
// be left to it whole.
struct Request {
    OVERLAPPED overlapped{};
    ManualResetEvent event;
    std::vector<std::uint8_t> buffer;
    Request() { overlapped.hEvent = &event; }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;
};

// How long a cancelled request is waited for before it is given up on. Part of the driver
// contract: the wait after a cancel is bounded, so a driver that never signals cannot hold a
// thread, the user-interface thread included, for good.
inline constexpr std::uint32_t cancelWaitLimit = 1000;

struct LinkState {
    FT_HANDLE DeviceHandle = nullptr;     // written before the threads start, read by them once
    std::atomic<bool> LinkRunning{false}; // set by the open, cleared by the close or a thread's device error
    std::thread ReceiveThreadHandle;
    std::thread TransmitThreadHandle;
    link::NotifyWindow* NotifyWindow = nullptr; // set before the threads start
    Ring Receive;
    Ring Transmit;
    std::atomic<std::uint32_t> RxEventCount{0}; // written by the user-interface thread
    std::atomic<bool> RxNotified{false};        // set by StoreReceived, cleared by LinkWndProc
    // Cancelled requests the driver did not end within cancelWaitLimit: it may still write
    // to them, so they are freed only once the adapter's handle is closed. Added to by any
    // thread that gave one up, emptied by the close sequence after the handle is closed.
    std::mutex AbandonedGuard;
    std::vector<std::unique_ptr<Request>> Abandoned;
};

LinkState& Link();

// Cancels the handle's requests and waits, at most cancelWaitLimit, for `request` to end.
// A request the driver has not ended by then is put aside until the handle is closed and
// `request` is left empty; the caller makes a new one for its next request.
void EndCancelledRequest(FT_HANDLE handle, std::unique_ptr<Request>& request);
// Close sequence, after the handle is closed: frees the requests put aside.
void FreeAbandonedRequests();

// Engine routines.
void ReceiveThread();
void TransmitThread();
void StoreReceived(const std::uint8_t* data, std::uint32_t count);     // receive thread only
std::uint32_t ReadReceived(std::uint32_t count, void* buffer);         // user-interface thread only
std::uint32_t TakeTransmit(std::uint32_t count, std::uint8_t* buffer); // transmit thread only
// Empties a ring. With the threads stopped every position goes back to 0; while they run the
// consumer's side drops what is counted, so no position changes owner.
void EmptyReceiveRing(bool threadsRunning);
void EmptyTransmitRing(bool threadsRunning);

} // namespace varnek::link
