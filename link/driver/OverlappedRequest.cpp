// The overlapped-request bookkeeping every backend shares.
#include "link/driver/OverlappedRequest.h"

namespace varnek::driver {

// Carries a request from pending to its outcome in the caller's OVERLAPPED: Internal holds the
// status, InternalHigh the byte count. PendingRead answers a read at once or keeps its buffer
// until serve or end completes it, and requestResult reads the outcome. The buffer and the
// OVERLAPPED must therefore stay valid until completion.
bool refuse(std::uint32_t code) {
    SetLastError(code);
    return false;
}

void startRequest(OVERLAPPED* overlapped) {
    overlapped->Internal = OVERLAPPED_STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent != nullptr) overlapped->hEvent->Reset();
}

void completeRequest(OVERLAPPED* overlapped, std::uint32_t status, std::uint32_t count) {
    // The outcome is stored before the event is set, so a woken waiter finds it.
    overlapped->Internal = status;
    overlapped->InternalHigh = count;
    if (overlapped->hEvent != nullptr) overlapped->hEvent->Set();
}

bool requestResult(std::mutex& adapterMutex, OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
    if (overlapped == nullptr || count == nullptr) return refuse(ERROR_INVALID_PARAMETER);
    if (wait && overlapped->hEvent != nullptr) {
        // There is no overall time limit: only the event being set ends this loop.
        while (!overlapped->hEvent->Wait(1000)) {
        }
    }
    std::lock_guard lock(adapterMutex);
    // A request without an event is not waited for, so it can still be pending here even when wait
    // is true.
    if (overlapped->Internal == OVERLAPPED_STATUS_PENDING) return refuse(ERROR_IO_INCOMPLETE);
    *count = static_cast<std::uint32_t>(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS)
        return refuse(static_cast<std::uint32_t>(overlapped->Internal));
    return true;
}

bool PendingRead::start(ReceiveBuffer& received, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                        OVERLAPPED* overlapped) {
    if ((buffer == nullptr && count > 0) || countRead == nullptr || overlapped == nullptr)
        return refuse(ERROR_INVALID_PARAMETER);
    *countRead = 0;
    if (overlapped_ != nullptr) return refuse(ERROR_INVALID_PARAMETER);
    // Bytes in store answer at once, even too few: with 5 held and 64 asked for, the read
    // completes with 5.
    if (!received.Empty() || count == 0) {
        *countRead = static_cast<std::uint32_t>(received.Take(static_cast<std::uint8_t*>(buffer), count));
        completeRequest(overlapped, ERROR_SUCCESS, *countRead);
        return true;
    }
    buffer_ = static_cast<std::uint8_t*>(buffer);
    count_ = count;
    overlapped_ = overlapped;
    startRequest(overlapped);
    // False with ERROR_IO_PENDING means the read is under way, not that it failed.
    return refuse(ERROR_IO_PENDING);
}

void PendingRead::serve(ReceiveBuffer& received) {
    if (overlapped_ == nullptr || received.Empty()) return;
    const auto taken = static_cast<std::uint32_t>(received.Take(buffer_, count_));
    completeRequest(overlapped_, ERROR_SUCCESS, taken);
    overlapped_ = nullptr;
}

void PendingRead::end(std::uint32_t status) {
    if (overlapped_ == nullptr) return;
    completeRequest(overlapped_, status, 0);
    overlapped_ = nullptr;
}

} // namespace varnek::driver
