// An open virtual adapter: its I/O thread moves bytes between the socket to the far end and
// the overlapped requests, and every character written carries the ninth bit of the line in
// force when it was written.
#include "link/driver/virtual/VirtualAdapter.h"

#include "link/driver/DriverLog.h"
#include "link/driver/OverlappedRequest.h"
#include "link/driver/ReceiveBuffer.h"
#include "virtualbus/LineRecord.h"
#include "virtualbus/VirtualBusWire.h"

#include <bit>
#include <cerrno>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace varnek::driver {
namespace {

namespace wire = varnek::virtualbus;
using varnek::virtualbus::FileDescriptor;

// A character in the stream to the far end: a type byte giving its ninth bit (or none), then its data.
constexpr std::uint64_t characterSize = 2;

std::uint8_t NinthBit(std::uint8_t data, std::uint8_t parity) {
    const bool oddOnes = (std::popcount(data) & 1) != 0;
    switch (parity) {
    case FT_PARITY_ODD:
        return oddOnes ? 0 : 1;
    case FT_PARITY_EVEN:
        return oddOnes ? 1 : 0;
    case FT_PARITY_MARK:
        return 1;
    default:
        return 0;
    }
}

// One open virtual adapter. The mutex guards everything below it; the I/O thread alone
// reads the socket, and whoever finds the send queue empty may write to it directly.
class VirtualAdapter final : public OpenAdapter {
public:
    VirtualAdapter(FileDescriptor socket, FileDescriptor wake)
        : socket_(std::move(socket)), wake_(std::move(wake)) {
        std::lock_guard lock(mutex_);
        SendLineLocked();
        ioThread_ = std::thread([this] { RunIo(); });
    }
    ~VirtualAdapter() override { Close(); }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t* countRead, OVERLAPPED* overlapped) override {
        std::lock_guard lock(mutex_);
        if (countRead != nullptr) *countRead = 0;
        // Once the far end has gone, bytes it sent before are not handed out: the link sees
        // the loss at once, as it does with a pulled USB adapter.
        if (broken_ || closed_) return refuse(ERROR_DEVICE_NOT_CONNECTED);
        return pendingRead_.start(received_, buffer, count, countRead, overlapped);
    }

    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
               OVERLAPPED* overlapped) override {
        if ((buffer == nullptr && count > 0) || countWritten == nullptr || overlapped == nullptr) {
            return refuse(ERROR_INVALID_PARAMETER);
        }
        std::lock_guard lock(mutex_);
        *countWritten = 0;
        if (broken_ || closed_) return refuse(ERROR_DEVICE_NOT_CONNECTED);
        // Each character carries the ninth bit of the parity in force now.
        encoded_.clear();
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t data = wordLength_ == FT_BITS_7 ? bytes[i] & 0x7F : bytes[i];
            encoded_.push_back(parity_ == FT_PARITY_NONE
                                   ? wire::characterWithoutNinthBit
                                   : (NinthBit(data, parity_) != 0 ? wire::characterNinthBitOne
                                                                   : wire::characterNinthBitZero));
            encoded_.push_back(data);
        }
        const std::uint64_t begin = streamEnd_;
        SendLocked(encoded_.data(), encoded_.size());
        if (broken_) return refuse(ERROR_DEVICE_NOT_CONNECTED);
        if (queued_.empty()) {
            *countWritten = count;
            completeRequest(overlapped, ERROR_SUCCESS, count);
            return true;
        }
        pendingWrites_.push_back({overlapped, count, begin, begin + encoded_.size()});
        startRequest(overlapped);
        return refuse(ERROR_IO_PENDING);
    }

    bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) override {
        return requestResult(mutex_, overlapped, count, wait);
    }

    bool CancelIo() override {
        std::lock_guard lock(mutex_);
        DropUnsentWritesLocked();
        EndAllLocked(ERROR_OPERATION_ABORTED);
        return true;
    }

    bool GetCommState(FTDCB* state) override {
        std::lock_guard lock(mutex_);
        *state = FTDCB{};
        state->DCBlength = sizeof(FTDCB);
        state->BaudRate = baudRate_;
        state->fBinary = 1;
        state->fParity = parity_ != FT_PARITY_NONE ? 1 : 0;
        state->XonLim = 2048;
        state->XoffLim = 512;
        state->ByteSize = wordLength_;
        state->Parity = parity_;
        state->StopBits = stopBits_;
        state->XonChar = 0x11;
        state->XoffChar = 0x13;
        return true;
    }

    bool SetCommState(const FTDCB& state) override {
        std::lock_guard lock(mutex_);
        baudRate_ = state.BaudRate;
        wordLength_ = state.ByteSize;
        stopBits_ = state.StopBits;
        parity_ = state.Parity;
        SendLineLocked();
        return !broken_ || refuse(ERROR_DEVICE_NOT_CONNECTED);
    }

    bool SetCommTimeouts(const FTTIMEOUTS&) override {
        // Reads answer at once with what has arrived, which is what the link's time-outs ask for.
        std::lock_guard lock(mutex_);
        return !broken_ || refuse(ERROR_DEVICE_NOT_CONNECTED);
    }

    FT_STATUS SetUSBParameters(std::uint32_t, std::uint32_t) override { return Status(); }
    FT_STATUS SetLatencyTimer(std::uint8_t) override { return Status(); }

    FT_STATUS SetBaudRate(std::uint32_t baudRate) override {
        std::lock_guard lock(mutex_);
        baudRate_ = baudRate;
        SendLineLocked();
        return broken_ ? FT_IO_ERROR : FT_OK;
    }

    FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override {
        std::lock_guard lock(mutex_);
        wordLength_ = wordLength;
        stopBits_ = stopBits;
        parity_ = parity;
        SendLineLocked();
        return broken_ ? FT_IO_ERROR : FT_OK;
    }

    FT_STATUS Purge(std::uint32_t mask) override {
        std::lock_guard lock(mutex_);
        if ((mask & FT_PURGE_RX) != 0) received_.Clear();
        const std::uint8_t record[] = {wire::purgeRecord, static_cast<std::uint8_t>(mask & 3)};
        SendLocked(record, sizeof(record));
        return broken_ ? FT_IO_ERROR : FT_OK;
    }

    // A virtual adapter has no EEPROM: its user area is empty.
    FT_STATUS EEUASize(std::uint32_t* size) override {
        *size = 0;
        return Status();
    }
    FT_STATUS EEUARead(std::uint8_t*, std::uint32_t, std::uint32_t* countRead) override {
        *countRead = 0;
        return Status();
    }

    void Close() override {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            closed_ = true;
            EndAllLocked(ERROR_OPERATION_ABORTED);
        }
        Wake();
        ioThread_.join();
        socket_.reset();
        wake_.reset();
        if (received_.Dropped() > 0)
            qCDebug(lcDriver) << "virtual:" << received_.Dropped()
                              << "received bytes dropped: the receive buffer was full";
    }

private:
    struct PendingWrite {
        OVERLAPPED* overlapped;
        std::uint32_t count;
        std::uint64_t begin, end; // where its characters stand in the stream to the far end
    };

    FT_STATUS Status() {
        std::lock_guard lock(mutex_);
        return broken_ ? FT_IO_ERROR : FT_OK;
    }
    void EndAllLocked(std::uint32_t status) {
        pendingRead_.end(status);
        for (const auto& write : pendingWrites_)
            completeRequest(write.overlapped, status, 0);
        pendingWrites_.clear();
    }

    // A cancelled write's characters that are still queued never go out: the next character
    // written may be meant for another ninth bit. Line records stay, and so does a character
    // half sent, which the far end must receive whole.
    void DropUnsentWritesLocked() {
        for (auto write = pendingWrites_.rbegin(); write != pendingWrites_.rend(); ++write) {
            const std::uint64_t front = streamEnd_ - queued_.size();
            std::uint64_t first = write->begin;
            if (front > first) first = front + ((front - first) % characterSize);
            if (first >= write->end) continue;
            queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(first - front),
                          queued_.begin() + static_cast<std::ptrdiff_t>(write->end - front));
            streamEnd_ -= write->end - first;
        }
    }

    void SendLineLocked() {
        const auto record = wire::encodeLine({baudRate_, wordLength_, stopBits_, parity_});
        SendLocked(record.data(), record.size());
    }

    // Bytes go out in order: straight to the socket while nothing waits, else behind the queue
    // that the I/O thread drains.
    void SendLocked(const std::uint8_t* data, std::size_t size) {
        if (broken_ || closed_) return;
        streamEnd_ += size;
        if (queued_.empty()) {
            while (size > 0) {
                const ssize_t sent = send(socket_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) {
                    data += sent;
                    size -= static_cast<std::size_t>(sent);
                } else if (sent < 0 && errno == EINTR) {
                    continue;
                } else if (sent < 0 && errno == EAGAIN) {
                    break;
                } else {
                    BreakLocked();
                    return;
                }
            }
            if (size == 0) return;
        }
        queued_.insert(queued_.end(), data, data + size);
        Wake();
    }

    // The far end went away: requests under way end as device errors and later ones are refused.
    void BreakLocked() {
        broken_ = true;
        queued_.clear();
        EndAllLocked(ERROR_DEVICE_NOT_CONNECTED);
    }

    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof(one));
    }

    void RunIo() {
        std::uint8_t chunk[4096];
        for (;;) {
            bool wantOutput;
            bool listening;
            {
                std::lock_guard lock(mutex_);
                if (closed_) return;
                wantOutput = !queued_.empty();
                listening = !broken_;
            }
            pollfd entries[2] = {{wake_.get(), POLLIN, 0}, {socket_.get(), 0, 0}};
            if (listening) entries[1].events = static_cast<short>(POLLIN | (wantOutput ? POLLOUT : 0));
            if (poll(entries, listening ? 2 : 1, -1) < 0) continue;
            if ((entries[0].revents & POLLIN) != 0) {
                std::uint64_t count;
                [[maybe_unused]] const auto taken = read(wake_.get(), &count, sizeof(count));
            }
            if (!listening) continue;
            if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                ReceiveAvailable(chunk, sizeof(chunk));
            if ((entries[1].revents & POLLOUT) != 0) DrainQueue();
        }
    }

    void ReceiveAvailable(std::uint8_t* chunk, std::size_t size) {
        for (;;) {
            const ssize_t received = recv(socket_.get(), chunk, size, MSG_DONTWAIT);
            std::lock_guard lock(mutex_);
            if (received > 0) {
                const std::size_t dropped = received_.Append(chunk, static_cast<std::size_t>(received));
                if (dropped > 0 && !dropping_)
                    qCDebug(lcDriver) << "virtual: receive buffer full: received bytes are dropped";
                dropping_ = dropped > 0;
                pendingRead_.serve(received_);
                continue;
            }
            if (received < 0 && errno == EINTR) continue;
            if (received < 0 && errno == EAGAIN) return;
            BreakLocked();
            return;
        }
    }

    void DrainQueue() {
        std::lock_guard lock(mutex_);
        while (!queued_.empty()) {
            const ssize_t sent =
                send(socket_.get(), queued_.data(), queued_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                queued_.erase(queued_.begin(), queued_.begin() + sent);
            } else if (sent < 0 && errno == EINTR) {
                continue;
            } else if (sent < 0 && errno == EAGAIN) {
                return;
            } else {
                BreakLocked();
                return;
            }
        }
        for (const auto& write : pendingWrites_)
            completeRequest(write.overlapped, ERROR_SUCCESS, write.count);
        pendingWrites_.clear();
    }

    FileDescriptor socket_;
    FileDescriptor wake_; // eventfd: wakes the I/O thread for queued output and for the close
    std::thread ioThread_;

    std::mutex mutex_;
    bool closed_ = false;
    bool broken_ = false;
    ReceiveBuffer received_;
    bool dropping_ = false; // the last bytes received did not all fit
    PendingRead pendingRead_;
    std::vector<std::uint8_t> queued_;
    std::uint64_t streamEnd_ = 0; // bytes ever sent or queued to the far end; queued_ holds the last of them
    std::vector<PendingWrite> pendingWrites_;
    std::vector<std::uint8_t> encoded_;
    // The line in force; a fresh adapter runs at 9600 baud, 8 data bits, one stop bit, no parity.
    std::uint32_t baudRate_ = 9600;
    std::uint8_t wordLength_ = FT_BITS_8;
    std::uint8_t stopBits_ = FT_STOP_BITS_1;
    std::uint8_t parity_ = FT_PARITY_NONE;
};

} // namespace

std::unique_ptr<OpenAdapter> openVirtualAdapter(FileDescriptor socket, FileDescriptor wake) {
    return std::make_unique<VirtualAdapter>(std::move(socket), std::move(wake));
}

} // namespace varnek::driver
