// The overlapped-request bookkeeping every backend shares: how a request is marked under way
// and completed, how a no leaves its reason in the calling thread's last-error code, how
// GetOverlappedResult reads a request's outcome, and the one read a handle may have under way,
// fed from the handle's receive store.
#pragma once

#include "link/driver/D2XX.h"
#include "link/driver/ReceiveBuffer.h"

#include <cstdint>
#include <mutex>

namespace varnek::driver {

// Answers no, with this reason as the calling thread's last-error code.
bool refuse(std::uint32_t code);

// Marks a request under way: its event is reset until it completes.
void startRequest(OVERLAPPED* overlapped);
// Ends a request with a status (ERROR_SUCCESS or the reason) and the bytes it moved.
void completeRequest(OVERLAPPED* overlapped, std::uint32_t status, std::uint32_t count);

// GetOverlappedResult: waits, if asked, for the request's event without the adapter's lock
// (whoever completes it takes that lock), then reads its outcome under the lock.
bool requestResult(std::mutex& adapterMutex, OVERLAPPED* overlapped, std::uint32_t* count, bool wait);

// The one read of a handle that waits for bytes. Not synchronised: the adapter's lock guards it
// together with the receive store it is fed from.
class PendingRead {
public:
    // A Read of an adapter that is there: answered at once from the bytes received, or left
    // pending until bytes come. A second read while one waits is refused.
    bool start(ReceiveBuffer& received, void* buffer, std::uint32_t count, std::uint32_t* countRead,
               OVERLAPPED* overlapped);
    // Completes the waiting read from the bytes received, if there are any.
    void serve(ReceiveBuffer& received);
    // Ends the waiting read, if any, with this reason and no bytes.
    void end(std::uint32_t status);
    bool waiting() const { return overlapped_ != nullptr; }

private:
    std::uint8_t* buffer_ = nullptr;
    std::uint32_t count_ = 0;
    OVERLAPPED* overlapped_ = nullptr;
};

} // namespace varnek::driver
