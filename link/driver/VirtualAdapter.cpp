// The virtual adapter backend: listing by query connections, opening by serial number, and an
// open adapter whose I/O thread moves bytes between the socket and overlapped requests.
#include "link/driver/VirtualAdapter.h"

#include "link/driver/AdapterDirectory.h"
#include "link/driver/DriverLog.h"
#include "link/driver/OverlappedRequest.h"
#include "link/driver/ReceiveBuffer.h"
#include "virtualbus/VirtualBusWire.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace varnek::driver {
namespace {

using Clock = std::chrono::steady_clock;

namespace wire = varnek::virtualbus;
using varnek::virtualbus::FileDescriptor;

constexpr auto Hello(char request) {
    std::array<char, wire::helloSize> hello{};
    std::copy(std::begin(wire::helloMagic), std::end(wire::helloMagic), hello.begin());
    hello.back() = request;
    return hello;
}
constexpr auto kHelloQuery = Hello(wire::queryRequest);
constexpr auto kHelloOpen = Hello(wire::openRequest);
// One listing asks every socket at once and waits this long, all told, for the answers: the
// user-interface thread lists once a second, and a far end that does not answer by then is
// only asked again at the next listing.
constexpr auto kListTime = std::chrono::milliseconds(200);
constexpr auto kOpenTime = std::chrono::milliseconds(1000);
constexpr std::size_t kMaximumDescription = wire::maximumDescription;
constexpr std::size_t kMaximumSerial = wire::maximumSerialNumber;
// The identity answer byte, a length byte and the description, a length byte and the serial number.
constexpr std::size_t kMaximumIdentity = 2 + kMaximumDescription + 1 + kMaximumSerial;

bool WaitFor(int socketFd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{socketFd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool SendAll(int socketFd, const void* data, std::size_t size, Clock::time_point deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(socketFd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(socketFd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ReceiveExactly(int socketFd, void* data, std::size_t size, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t received = recv(socketFd, bytes, size, 0);
        if (received > 0) {
            bytes += received;
            size -= static_cast<std::size_t>(received);
        } else if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(socketFd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// One adapter asked for its identity during a listing: hello, then the identity answer byte, description and
// serial number with length bytes.
struct Question {
    std::string path;
    FileDescriptor socket;
    std::size_t helloSent = 0;
    std::string answer;
    bool finished = false;
    std::optional<ListedAdapter> adapter;
};

// Reads the answer as far as it has come; finishes the question when it is whole or wrong.
void Understand(Question& question) {
    const std::string& answer = question.answer;
    if (answer.empty()) return;
    if (answer[0] != wire::identityAnswer) {
        question.finished = true;
        return;
    }
    if (answer.size() < 2) return;
    const std::size_t descriptionLength = static_cast<unsigned char>(answer[1]);
    if (descriptionLength > kMaximumDescription) {
        question.finished = true;
        return;
    }
    if (answer.size() < 3 + descriptionLength) return;
    const std::size_t serialLength = static_cast<unsigned char>(answer[2 + descriptionLength]);
    if (serialLength > kMaximumSerial) {
        question.finished = true;
        return;
    }
    if (answer.size() < 3 + descriptionLength + serialLength) return;
    question.finished = true;
    ListedAdapter adapter{answer.substr(2, descriptionLength),
                          answer.substr(3 + descriptionLength, serialLength)};
    if (wire::isValidSerialNumber(adapter.serial)) question.adapter = std::move(adapter);
}

// Sends the rest of the hello, or reads what has come of the answer; never waits.
void Advance(Question& question) {
    if (question.helloSent < kHelloQuery.size()) {
        const ssize_t sent = send(question.socket.get(), kHelloQuery.data() + question.helloSent,
                                  kHelloQuery.size() - question.helloSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            question.helloSent += static_cast<std::size_t>(sent);
        } else if (sent == 0 || (errno != EAGAIN && errno != EINTR)) {
            question.finished = true;
        }
        return;
    }
    char chunk[kMaximumIdentity];
    const ssize_t received =
        recv(question.socket.get(), chunk, kMaximumIdentity - question.answer.size(), MSG_DONTWAIT);
    if (received > 0) {
        question.answer.append(chunk, static_cast<std::size_t>(received));
        Understand(question);
        if (question.answer.size() >= kMaximumIdentity) question.finished = true;
    } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
        question.finished = true;
    }
}

// Asks every adapter socket at once and collects the answers that come within kListTime, in
// the order of the socket names.
std::vector<ListedSocket> ListSockets() {
    std::vector<Question> questions;
    for (const auto& path : AdapterSocketPaths()) {
        FileDescriptor socket = ConnectToAdapter(path);
        if (!socket.valid()) continue;
        Question& question = questions.emplace_back();
        question.path = path;
        question.socket = std::move(socket);
    }
    const auto deadline = Clock::now() + kListTime;
    std::vector<pollfd> entries;
    std::vector<Question*> waiting;
    for (;;) {
        entries.clear();
        waiting.clear();
        for (auto& question : questions) {
            if (question.finished) continue;
            const bool sending = question.helloSent < kHelloQuery.size();
            entries.push_back({question.socket.get(), static_cast<short>(sending ? POLLOUT : POLLIN), 0});
            waiting.push_back(&question);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (entries.empty() || left <= 0) break;
        const int ready = poll(entries.data(), entries.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; ready > 0 && i < entries.size(); ++i) {
            if (entries[i].revents != 0) Advance(*waiting[i]);
        }
    }
    std::vector<ListedSocket> listed;
    for (auto& question : questions) {
        question.socket.reset();
        if (question.adapter) listed.push_back({std::move(*question.adapter), std::move(question.path)});
    }
    return listed;
}

// A character in the stream to the far end: a type byte giving its ninth bit (or none), then its data.
constexpr std::uint64_t kCharacterSize = 2;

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
        if (broken_ || closed_) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
        return pendingRead_.Begin(received_, buffer, count, countRead, overlapped);
    }

    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
               OVERLAPPED* overlapped) override {
        if ((buffer == nullptr && count > 0) || countWritten == nullptr || overlapped == nullptr) {
            return Refuse(ERROR_INVALID_PARAMETER);
        }
        std::lock_guard lock(mutex_);
        *countWritten = 0;
        if (broken_ || closed_) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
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
        if (broken_) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
        if (queued_.empty()) {
            *countWritten = count;
            CompleteRequest(overlapped, ERROR_SUCCESS, count);
            return true;
        }
        pendingWrites_.push_back({overlapped, count, begin, begin + encoded_.size()});
        StartRequest(overlapped);
        return Refuse(ERROR_IO_PENDING);
    }

    bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) override {
        return RequestResult(mutex_, overlapped, count, wait);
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
        return !broken_ || Refuse(ERROR_DEVICE_NOT_CONNECTED);
    }

    bool SetCommTimeouts(const FTTIMEOUTS&) override {
        // Reads answer at once with what has arrived, which is what the link's time-outs ask for.
        std::lock_guard lock(mutex_);
        return !broken_ || Refuse(ERROR_DEVICE_NOT_CONNECTED);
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
            qCInfo(lcDriver) << "virtual:" << received_.Dropped()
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
        pendingRead_.End(status);
        for (const auto& write : pendingWrites_)
            CompleteRequest(write.overlapped, status, 0);
        pendingWrites_.clear();
    }

    // A cancelled write's characters that are still queued never go out: the next character
    // written may be meant for another ninth bit. Line records stay, and so does a character
    // half sent, which the far end must receive whole.
    void DropUnsentWritesLocked() {
        for (auto write = pendingWrites_.rbegin(); write != pendingWrites_.rend(); ++write) {
            const std::uint64_t front = streamEnd_ - queued_.size();
            std::uint64_t first = write->begin;
            if (front > first) first = front + ((front - first) % kCharacterSize);
            if (first >= write->end) continue;
            queued_.erase(queued_.begin() + static_cast<std::ptrdiff_t>(first - front),
                          queued_.begin() + static_cast<std::ptrdiff_t>(write->end - front));
            streamEnd_ -= write->end - first;
        }
    }

    void SendLineLocked() {
        std::uint8_t record[wire::lineRecordSize] = {wire::lineRecord,
                                                     static_cast<std::uint8_t>(baudRate_),
                                                     static_cast<std::uint8_t>(baudRate_ >> 8),
                                                     static_cast<std::uint8_t>(baudRate_ >> 16),
                                                     static_cast<std::uint8_t>(baudRate_ >> 24),
                                                     wordLength_,
                                                     stopBits_,
                                                     parity_};
        SendLocked(record, sizeof(record));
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
                pendingRead_.Serve(received_);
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
            CompleteRequest(write.overlapped, ERROR_SUCCESS, write.count);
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

std::vector<ListedAdapter> VirtualAdapterBackend::List() {
    std::vector<ListedAdapter> adapters;
    std::lock_guard lock(mutex_);
    listed_.clear();
    for (auto& listed : ListSockets()) {
        adapters.push_back(listed.adapter);
        listed_.push_back(std::move(listed));
    }
    return adapters;
}

std::unique_ptr<OpenAdapter> VirtualAdapterBackend::Open(const std::string& serial) {
    // The path comes from the last listing, never from the serial number given; the open does
    // not list again, so silent sockets cost a scan their wait only once.
    std::string path;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listed : listed_) {
            if (listed.adapter.serial == serial) {
                path = listed.path;
                break;
            }
        }
    }
    if (path.empty()) return nullptr;
    FileDescriptor socket = ConnectToAdapter(path);
    if (!socket.valid()) return nullptr;
    const auto deadline = Clock::now() + kOpenTime;
    char answer = 0;
    if (!SendAll(socket.get(), kHelloOpen.data(), kHelloOpen.size(), deadline) ||
        !ReceiveExactly(socket.get(), &answer, 1, deadline) || answer != wire::acceptedAnswer) {
        return nullptr;
    }
    FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) return nullptr;
    return std::make_unique<VirtualAdapter>(std::move(socket), std::move(wake));
}

} // namespace varnek::driver
