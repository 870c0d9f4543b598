// The receive and transmit engine: the two threads and the ring routines they share with the
// user-interface thread.
#include "link/LinkState.h"

#include "link/NotifyWindow.h"

#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace varnek::link {
namespace {

constexpr std::uint32_t kReadSize = 64;
constexpr std::uint32_t kReceiveWait = 100;
constexpr std::uint32_t kTransmitWait = 1000;
constexpr auto kTransmitPause = std::chrono::milliseconds(25);

// Above normal where the system allows it; quietly normal otherwise.
void RaiseReceivePriority() {
    [[maybe_unused]] const int result = setpriority(PRIO_PROCESS, gettid(), -5);
}

// Waits until a request that was given up on has ended, so its record and event may go.
void EndPendingRequest(FT_HANDLE handle, ManualResetEvent& event) {
    FT_W32_CancelIo(handle);
    while (!event.Wait(kTransmitWait)) {
    }
}

void ReportLost(LinkState& link) {
    link.LinkRunning.store(false);
    link.NotifyWindow->Send(kLinkNotifyLost);
}

std::uint32_t CopyIn(Ring& ring, const std::uint8_t* data, std::uint32_t count) {
    const std::uint32_t free = kRingSize - ring.count.load(std::memory_order_acquire);
    const std::uint32_t stored = count <= free ? count : free;
    for (std::uint32_t i = 0; i < stored; ++i) {
        ring.bytes[ring.writePosition] = data[i];
        ring.writePosition = (ring.writePosition + 1) % kRingSize;
    }
    return stored;
}

std::uint32_t CopyOut(Ring& ring, std::uint32_t count, std::uint8_t* buffer) {
    const std::uint32_t waiting = ring.count.load(std::memory_order_acquire);
    if (count > waiting) count = waiting;
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = ring.bytes[ring.readPosition];
        ring.readPosition = (ring.readPosition + 1) % kRingSize;
    }
    if (count > 0) ring.count.fetch_sub(count, std::memory_order_acq_rel);
    return count;
}

} // namespace

LinkState& Link() {
    static LinkState state;
    return state;
}

void StoreReceived(const std::uint8_t* data, std::uint32_t count) {
    if (count == 0) return;
    LinkState& link = Link();
    const std::uint32_t stored = CopyIn(link.Receive, data, count);
    // Sequentially consistent with the clear-and-retest of LinkWndProc: either it sees
    // these bytes or this test sees RxNotified clear.
    if (stored > 0) link.Receive.count.fetch_add(stored);
    const std::uint32_t threshold = link.RxEventCount.load();
    if (threshold != 0 && link.Receive.count.load() >= threshold && !link.RxNotified.exchange(true)) {
        link.NotifyWindow->Send(kLinkNotifyData);
    }
}

std::uint32_t ReadReceived(std::uint32_t count, void* buffer) {
    if (count == 0 || buffer == nullptr) return 0;
    return CopyOut(Link().Receive, count, static_cast<std::uint8_t*>(buffer));
}

std::uint32_t TakeTransmit(std::uint32_t count, std::uint8_t* buffer) {
    return CopyOut(Link().Transmit, count, buffer);
}

void EmptyReceiveRing(bool threadsRunning) {
    Ring& ring = Link().Receive;
    if (threadsRunning) {
        const std::uint32_t waiting = ring.count.load(std::memory_order_acquire);
        ring.readPosition = (ring.readPosition + waiting) % kRingSize;
        ring.count.fetch_sub(waiting, std::memory_order_acq_rel);
        return;
    }
    ring.writePosition = 0;
    ring.readPosition = 0;
    ring.count.store(0);
}

void EmptyTransmitRing(bool threadsRunning) {
    Ring& ring = Link().Transmit;
    // Nothing fills the transmit ring, so while the transmit thread runs its count is 0
    // and its positions are the thread's; only a stopped link resets them.
    if (threadsRunning) return;
    ring.writePosition = 0;
    ring.readPosition = 0;
    ring.count.store(0);
}

void ReceiveThread() {
    LinkState& link = Link();
    const FT_HANDLE handle = link.DeviceHandle;
    RaiseReceivePriority();
    std::unique_ptr<ManualResetEvent> event;
    try {
        event = std::make_unique<ManualResetEvent>();
    } catch (...) {
        link.NotifyWindow->ThreadFinished();
        return;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    std::uint8_t buffer[kReadSize];
    bool readPending = false;
    while (link.LinkRunning.load()) {
        if (!readPending) {
            std::uint32_t countRead = 0;
            if (FT_W32_ReadFile(handle, buffer, kReadSize, &countRead, &overlapped)) {
                StoreReceived(buffer, countRead);
            } else if (FT_W32_GetLastError(handle) == ERROR_IO_PENDING) {
                readPending = true;
            } else {
                ReportLost(link);
            }
        }
        if (readPending) {
            if (event->Wait(kReceiveWait)) {
                std::uint32_t countRead = 0;
                if (FT_W32_GetOverlappedResult(handle, &overlapped, &countRead, false)) {
                    StoreReceived(buffer, countRead);
                } else {
                    std::this_thread::yield();
                }
                readPending = false;
            }
        }
    }
    if (readPending) EndPendingRequest(handle, *event);
    link.NotifyWindow->ThreadFinished();
}

void TransmitThread() {
    LinkState& link = Link();
    const FT_HANDLE handle = link.DeviceHandle;
    std::unique_ptr<ManualResetEvent> event;
    std::vector<std::uint8_t> transfer;
    try {
        event = std::make_unique<ManualResetEvent>();
        transfer.resize(kRingSize);
    } catch (...) {
        link.NotifyWindow->ThreadFinished();
        return;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = event.get();
    while (link.LinkRunning.load()) {
        if (link.Transmit.count.load(std::memory_order_acquire) == 0) {
            std::this_thread::sleep_for(kTransmitPause);
            continue;
        }
        const std::uint32_t count = TakeTransmit(kRingSize, transfer.data());
        std::uint32_t written = 0;
        if (FT_W32_WriteFile(handle, transfer.data(), count, &written, &overlapped)) continue;
        if (FT_W32_GetLastError(handle) != ERROR_IO_PENDING) {
            // Refused outright: nothing is under way, so there is nothing to wait for.
            ReportLost(link);
            continue;
        }
        if (event->Wait(kTransmitWait)) {
            FT_W32_GetOverlappedResult(handle, &overlapped, &written, false);
        } else {
            // The record serves the next write only once this one has ended.
            EndPendingRequest(handle, *event);
        }
    }
    link.NotifyWindow->ThreadFinished();
}

} // namespace varnek::link
