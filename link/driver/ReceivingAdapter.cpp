// The shared part of the adapters whose reader thread fills their receive store.
#include "link/driver/ReceivingAdapter.h"

#include "link/driver/DriverLog.h"

namespace varnek::driver {

// Ties a reader thread to the callers of an open adapter through state under one mutex. Bytes
// enter by store, which also completes a waiting read; Read takes them out or leaves itself
// pending. Loss of the device, a close and a cancel each end the pending read with their own
// status, so no waiter is left behind. The remember methods only record settings for GetCommState
// and do not touch the line.
ReceivingAdapter::ReceivingAdapter(const char* logPrefix) : logPrefix_(logPrefix) {
    commState_.DCBlength = sizeof(FTDCB);
    commState_.BaudRate = 9600;
    commState_.fBinary = 1;
    commState_.ByteSize = FT_BITS_8;
}

bool ReceivingAdapter::Read(void* buffer, std::uint32_t count, std::uint32_t* countRead,
                            OVERLAPPED* overlapped) {
    std::lock_guard lock(stateMutex_);
    if (countRead != nullptr) *countRead = 0;
    // Checked before the store, so bytes received before the loss or the close are no longer
    // handed out.
    if (gone_ || closed_) return refuse(ERROR_DEVICE_NOT_CONNECTED);
    return pendingRead_.start(received_, buffer, count, countRead, overlapped);
}

bool ReceivingAdapter::GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
    // The lock is not taken here: requestResult waits without it, because store needs it to
    // complete the read.
    return requestResult(stateMutex_, overlapped, count, wait);
}

bool ReceivingAdapter::CancelIo() {
    std::lock_guard lock(stateMutex_);
    pendingRead_.end(ERROR_OPERATION_ABORTED);
    return true;
}

bool ReceivingAdapter::GetCommState(FTDCB* state) {
    std::lock_guard lock(stateMutex_);
    *state = commState_;
    return true;
}

bool ReceivingAdapter::SetCommTimeouts(const FTTIMEOUTS&) {
    return !gone() || refuse(ERROR_DEVICE_NOT_CONNECTED);
}

bool ReceivingAdapter::finishWrite(WriteEnd end, OVERLAPPED* overlapped, std::uint32_t count,
                                   std::uint32_t* countWritten) {
    *countWritten = 0;
    switch (end) {
    case WriteEnd::Gone:
        // The write's own OVERLAPPED is left untouched here; only a pending read is ended.
        markGone();
        return refuse(ERROR_DEVICE_NOT_CONNECTED);
    case WriteEnd::Failed:
        // The request is already complete when the caller is told it is pending, so the failure
        // shows up in GetOverlappedResult as ERROR_OPERATION_ABORTED.
        completeRequest(overlapped, ERROR_OPERATION_ABORTED, 0);
        return refuse(ERROR_IO_PENDING);
    case WriteEnd::Done:
        break;
    }
    completeRequest(overlapped, ERROR_SUCCESS, count);
    *countWritten = count;
    return true;
}

void ReceivingAdapter::store(const std::uint8_t* bytes, std::size_t count) {
    std::lock_guard lock(stateMutex_);
    const std::size_t dropped = received_.Append(bytes, count);
    if (dropped > 0) qCDebug(lcDriver) << logPrefix_ << "receive buffer full," << dropped << "bytes dropped";
    // Served under the same lock as the append: if 10 bytes arrive for a waiting read of 4, it
    // completes with 4 and 6 stay stored.
    pendingRead_.serve(received_);
}

void ReceivingAdapter::markGone() {
    std::lock_guard lock(stateMutex_);
    if (!gone_) qCDebug(lcDriver) << logPrefix_ << "the adapter is gone";
    gone_ = true;
    pendingRead_.end(ERROR_DEVICE_NOT_CONNECTED);
}

bool ReceivingAdapter::gone() {
    std::lock_guard lock(stateMutex_);
    return gone_;
}

bool ReceivingAdapter::startClose() {
    std::lock_guard lock(stateMutex_);
    // Tested and set under one lock, so exactly one caller gets true, even when two close at once.
    if (closed_) return false;
    closed_ = true;
    pendingRead_.end(ERROR_OPERATION_ABORTED);
    return true;
}

void ReceivingAdapter::clearReceived() {
    std::lock_guard lock(stateMutex_);
    // A pending read is not ended by this; it goes on waiting for new bytes.
    received_.Clear();
}

bool ReceivingAdapter::validDataCharacteristics(std::uint8_t wordLength, std::uint8_t parity) const {
    if ((wordLength == FT_BITS_7 || wordLength == FT_BITS_8) && parity <= FT_PARITY_SPACE) return true;
    qCDebug(lcDriver) << logPrefix_ << "refused the word length" << int(wordLength) << "with the parity"
                      << int(parity);
    return false;
}

void ReceivingAdapter::rememberCommState(const FTDCB& state) {
    std::lock_guard lock(stateMutex_);
    commState_ = state;
}

void ReceivingAdapter::rememberBaudRate(std::uint32_t baudRate) {
    std::lock_guard lock(stateMutex_);
    commState_.BaudRate = baudRate;
}

void ReceivingAdapter::rememberDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                                   std::uint8_t parity) {
    std::lock_guard lock(stateMutex_);
    commState_.ByteSize = wordLength;
    // The comm state has its own stop-bit codes, so the value is translated; anything but
    // FT_STOP_BITS_2 is recorded as one stop bit.
    commState_.StopBits = stopBits == FT_STOP_BITS_2 ? TWOSTOPBITS : ONESTOPBIT;
    commState_.Parity = parity;
}

} // namespace varnek::driver
