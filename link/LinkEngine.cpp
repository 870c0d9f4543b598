// The receive and transmit engine: the two threads and the ring routines they share with the
// user-interface thread.
#include "link/LinkState.h"

#include "link/LinkLog.h"
#include "link/NotifyWindow.h"

#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace varnek::link {
namespace {

constexpr std::uint32_t readSize = 64;
constexpr std::uint32_t receiveWait = 100;
constexpr std::uint32_t transmitWait = 1000;
constexpr auto transmitPause = std::chrono::milliseconds(25);

// Above normal where the system allows it; quietly normal otherwise.
void RaiseReceivePriority() {
    [[maybe_unused]] const int result = setpriority(PRIO_PROCESS, gettid(), -5);
}

void ReportLost(LinkState& link) {
    link.LinkRunning.store(false);
    link.NotifyWindow->Send(linkNotifyLost);
}

std::uint32_t CopyIn(Ring& ring, const std::uint8_t* data, std::uint32_t count) {
    const std::uint32_t free = ringSize - ring.count.load(std::memory_order_acquire);
    const std::uint32_t stored = count <= free ? count : free;
    for (std::uint32_t i = 0; i < stored; ++i) {
        ring.bytes[ring.writePosition] = data[i];
        ring.writePosition = (ring.writePosition + 1) % ringSize;
    }
    return stored;
}

std::uint32_t CopyOut(Ring& ring, std::uint32_t count, std::uint8_t* buffer) {
    const std::uint32_t waiting = ring.count.load(std::memory_order_acquire);
    if (count > waiting) count = waiting;
    for (std::uint32_t i = 0; i < count; ++i) {
        buffer[i] = ring.bytes[ring.readPosition];
        ring.readPosition = (ring.readPosition + 1) % ringSize;
    }
    if (count > 0) ring.count.fetch_sub(count, std::memory_order_acq_rel);
    return count;
}

} // namespace

LinkState& Link() {
    static LinkState state;
    return state;
}

void EndCancelledRequest(FT_HANDLE handle, std::unique_ptr<Request>& request) {
    FT_W32_CancelIo(handle);
    if (request->event.Wait(cancelWaitLimit)) return;
    LinkState& link = Link();
    std::lock_guard lock(link.AbandonedGuard);
    link.Abandoned.push_back(std::move(request));
}

void FreeAbandonedRequests() {
    LinkState& link = Link();
    std::lock_guard lock(link.AbandonedGuard);
    link.Abandoned.clear();
}

void StoreReceived(const std::uint8_t* data, std::uint32_t count) {
    if (count == 0) return;
    LinkState& link = Link();
    const std::uint32_t stored = CopyIn(link.Receive, data, count);
    if (stored < count) qCDebug(lcLink) << "receive ring full:" << count - stored << "received bytes dropped";
    // Sequentially consistent with the clear-and-retest of LinkWndProc: either it sees
    // these bytes or this test sees RxNotified clear.
    if (stored > 0) link.Receive.count.fetch_add(stored);
    const std::uint32_t threshold = link.RxEventCount.load();
    if (threshold != 0 && link.Receive.count.load() >= threshold && !link.RxNotified.exchange(true)) {
        link.NotifyWindow->Send(linkNotifyData);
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
        ring.readPosition = (ring.readPosition + waiting) % ringSize;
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
    std::unique_ptr<Request> request;
    try {
        request = std::make_unique<Request>();
        request->buffer.resize(readSize);
    } catch (...) {
        qCDebug(lcLink) << "receive thread: no memory for its read request; nothing is received";
        link.NotifyWindow->ThreadFinished();
        return;
    }
    bool readPending = false;
    while (link.LinkRunning.load()) {
        if (!readPending) {
            std::uint32_t countRead = 0;
            if (FT_W32_ReadFile(handle, request->buffer.data(), readSize, &countRead, &request->overlapped)) {
                StoreReceived(request->buffer.data(), countRead);
            } else if (const std::uint32_t error = FT_W32_GetLastError(handle); error == ERROR_IO_PENDING) {
                readPending = true;
            } else {
                qCDebug(lcLink) << "receive thread: read refused by the driver (error" << error
                                << "); the adapter is lost";
                ReportLost(link);
            }
        }
        if (readPending) {
            if (request->event.Wait(receiveWait)) {
                std::uint32_t countRead = 0;
                if (FT_W32_GetOverlappedResult(handle, &request->overlapped, &countRead, false)) {
                    StoreReceived(request->buffer.data(), countRead);
                } else {
                    qCDebug(lcLink) << "receive thread: a read ended with error"
                                    << FT_W32_GetLastError(handle) << "; reading again";
                    std::this_thread::yield();
                }
                readPending = false;
            }
        }
    }
    if (readPending) EndCancelledRequest(handle, request);
    link.NotifyWindow->ThreadFinished();
}

// The transmit side of the engine as the component has always had it: a ring that TxDataCount
// reports and resets, and this thread draining it with overlapped writes. No operation of the
// component fills the ring: every frame goes out through WriteData, synchronously, so that a
// line-format change after it applies to later bytes only, which the frame sender relies on.
// The thread therefore idles; it is kept because the open and close sequences, the device-error
// handling and TxDataCount are defined over both threads, and a caller of the component may rely
// on that shape.
void TransmitThread() {
    LinkState& link = Link();
    const FT_HANDLE handle = link.DeviceHandle;
    std::unique_ptr<Request> request;
    while (link.LinkRunning.load()) {
        // A fresh record after one was put aside by a cancel the driver did not end.
        if (!request) {
            try {
                request = std::make_unique<Request>();
                request->buffer.resize(ringSize);
            } catch (...) {
                qCDebug(lcLink) << "transmit thread: no memory for its write request; it ends";
                break;
            }
        }
        if (link.Transmit.count.load(std::memory_order_acquire) == 0) {
            std::this_thread::sleep_for(transmitPause);
            continue;
        }
        const std::uint32_t count = TakeTransmit(ringSize, request->buffer.data());
        std::uint32_t written = 0;
        if (FT_W32_WriteFile(handle, request->buffer.data(), count, &written, &request->overlapped)) continue;
        if (const std::uint32_t error = FT_W32_GetLastError(handle); error != ERROR_IO_PENDING) {
            // Refused outright: nothing is under way, so there is nothing to wait for.
            qCDebug(lcLink) << "transmit thread: write of" << count << "bytes refused by the driver (error"
                            << error << "); the adapter is lost";
            ReportLost(link);
            continue;
        }
        if (request->event.Wait(transmitWait)) {
            FT_W32_GetOverlappedResult(handle, &request->overlapped, &written, false);
        } else {
            qCDebug(lcLink) << "transmit thread: write of" << count << "bytes not done within" << transmitWait
                            << "ms; cancelled";
            // The record serves the next write only once this one has ended.
            EndCancelledRequest(handle, request);
        }
    }
    link.NotifyWindow->ThreadFinished();
}

} // namespace varnek::link
