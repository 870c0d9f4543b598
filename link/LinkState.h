// The link state, once per program: the open adapter's handle, the run flag of the two
// threads, the notification window and the two rings. Only one link component may have its
// adapter open at a time.
#pragma once

#include "link/driver/D2XX.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace varnek::link {

class NotifyWindow;

inline constexpr std::uint32_t kRingSize = 262144;

// A ring whose positions each belong to one thread; only the count is shared, and every
// change to it is one atomic add made after the bytes are in (producer) or out (consumer).
struct Ring {
    std::array<std::uint8_t, kRingSize> bytes{};
    std::uint32_t writePosition = 0; // receive ring: receive thread; transmit ring: nobody fills it
    std::uint32_t readPosition = 0;  // receive ring: user-interface thread; transmit ring: transmit thread
    std::atomic<std::uint32_t> count{0};
};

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
};

LinkState& Link();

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
