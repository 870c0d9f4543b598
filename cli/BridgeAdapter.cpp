// The bridge's open adapter: host records to line changes and writes, a reader thread for the
// module's bytes.
#include "cli/BridgeAdapter.h"

#include "cli/BridgeLog.h"

#include "link/driver/Backend.h"
#include "virtualbus/VirtualBusWire.h"

#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace varnek::cli {
namespace {

// What one read asks for; the driver answers with what has come, up to this.
constexpr std::uint32_t readSize = 4096;
// How long the reader thread waits for a read before it looks whether it should stop.
constexpr std::uint32_t readWaitMs = 100;
// Bytes the reader thread holds for the bridge's thread; beyond them it drops and counts (the
// bridge's thread takes them at once unless the desk stops reading, and bounds its own queue).
constexpr std::size_t receivedLimit = 65536;
// A write or drain the driver did not end within its own limit is given up on after this.
constexpr std::uint32_t writeWaitMs = std::uint32_t(driver::writeLimit.count()) * 2;

std::uint8_t parityOf(virtualbus::NinthBit ninthBit) {
    switch (ninthBit) {
    case virtualbus::NinthBit::One:
        return FT_PARITY_MARK;
    case virtualbus::NinthBit::Zero:
        return FT_PARITY_SPACE;
    case virtualbus::NinthBit::None:
        break;
    }
    return FT_PARITY_NONE;
}

} // namespace

std::unique_ptr<BridgeAdapter> BridgeAdapter::open(const std::string& serialNumber) {
    virtualbus::FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        qCDebug(lcBridge) << "bridge: no event descriptor for the reader thread:" << std::strerror(errno);
        return nullptr;
    }
    // Opened as the link component opens it: exclusively, by serial number, for overlapped requests.
    const FT_HANDLE handle =
        FT_W32_CreateFile(serialNumber.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (FT_SetUSBParameters(handle, 65536, 65536) != FT_OK)
        qCDebug(lcBridge) << "bridge: setting the USB transfer sizes failed; going on";
    if (FT_SetLatencyTimer(handle, 2) != FT_OK)
        qCDebug(lcBridge) << "bridge: setting the latency timer failed; going on";
    FTTIMEOUTS timeouts{0xFFFFFFFF, 4, 0, 0, 0};
    if (!FT_W32_SetCommTimeouts(handle, &timeouts)) {
        qCDebug(lcBridge) << "bridge: setting the time-outs failed; the adapter is closed again";
        FT_W32_CloseHandle(handle);
        return nullptr;
    }
    if (FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX) != FT_OK)
        qCDebug(lcBridge) << "bridge: purging the adapter's buffers failed; going on";
    std::unique_ptr<BridgeAdapter> adapter(new BridgeAdapter(handle, std::move(wake)));
    try {
        adapter->reader_ = std::thread(&BridgeAdapter::readLoop, adapter.get());
    } catch (const std::system_error& error) {
        qCDebug(lcBridge) << "bridge: the reader thread cannot start:" << error.what();
        adapter->running_.store(false);
        return nullptr; // the destructor closes the handle
    }
    return adapter;
}

BridgeAdapter::BridgeAdapter(FT_HANDLE handle, virtualbus::FileDescriptor wake)
    : handle_(handle), wake_(std::move(wake)) {}

BridgeAdapter::~BridgeAdapter() {
    running_.store(false);
    if (reader_.joinable()) reader_.join();
    FT_W32_CloseHandle(handle_);
}

void BridgeAdapter::readLoop() {
    std::vector<std::uint8_t> buffer(readSize);
    ManualResetEvent event;
    OVERLAPPED overlapped{};
    bool pending = false;
    while (running_.load()) {
        if (!pending) {
            overlapped = OVERLAPPED{};
            overlapped.hEvent = &event;
            std::uint32_t countRead = 0;
            if (FT_W32_ReadFile(handle_, buffer.data(), readSize, &countRead, &overlapped)) {
                store(buffer.data(), countRead);
                if (countRead == 0) std::this_thread::yield();
                continue;
            }
            if (const std::uint32_t error = FT_W32_GetLastError(handle_); error != ERROR_IO_PENDING) {
                qCDebug(lcBridge) << "bridge: read refused by the driver (error" << error
                                  << "); the adapter is gone";
                lost_.store(true);
                signalWake();
                return;
            }
            pending = true;
        }
        if (!event.Wait(readWaitMs)) continue;
        pending = false;
        std::uint32_t countRead = 0;
        // A read that ended with an error is made again: the next one learns whether the
        // adapter is gone.
        if (FT_W32_GetOverlappedResult(handle_, &overlapped, &countRead, false))
            store(buffer.data(), countRead);
    }
    // The driver ends a cancelled request before CancelIo returns, so the record may go.
    if (pending) FT_W32_CancelIo(handle_);
}

void BridgeAdapter::store(const std::uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    {
        std::lock_guard lock(receivedMutex_);
        const std::size_t kept = std::min(count, receivedLimit - std::min(receivedLimit, received_.size()));
        received_.insert(received_.end(), bytes, bytes + kept);
        if (kept < count) dropped_.fetch_add(count - kept);
    }
    signalWake();
}

void BridgeAdapter::signalWake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof(one));
}

std::vector<std::uint8_t> BridgeAdapter::takeReceived(std::size_t limit) {
    std::uint64_t wakeCount = 0;
    [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &wakeCount, sizeof(wakeCount));
    std::lock_guard lock(receivedMutex_);
    std::vector<std::uint8_t> taken;
    const std::size_t count = std::min(limit, received_.size());
    taken.assign(received_.begin(), received_.begin() + std::ptrdiff_t(count));
    received_.erase(received_.begin(), received_.begin() + std::ptrdiff_t(count));
    // What stays waits for the next take: the signal stands for it.
    if (!received_.empty()) signalWake();
    return taken;
}

bool BridgeAdapter::apply(const std::vector<virtualbus::HostRecord>& records) {
    std::vector<std::uint8_t> run; // characters with one ninth bit, not written yet
    std::uint8_t runParity = parity_;
    const auto flush = [&] {
        if (run.empty()) return true;
        const bool written = setParity(runParity) && writeCharacters(run);
        run.clear();
        return written;
    };
    for (const virtualbus::HostRecord& record : records) {
        switch (record.kind) {
        case virtualbus::HostRecord::Kind::Character: {
            const std::uint8_t parity = parityOf(record.character.ninthBit);
            if (!run.empty() && parity != runParity && !flush()) return false;
            runParity = parity;
            run.push_back(record.character.data);
            break;
        }
        case virtualbus::HostRecord::Kind::Line:
            if (!flush() || !applyLine(record.line)) return false;
            break;
        case virtualbus::HostRecord::Kind::Purge:
            if (!flush()) return false;
            if (FT_Purge(handle_, record.purgeMask & (FT_PURGE_RX | FT_PURGE_TX)) != FT_OK)
                qCDebug(lcBridge) << "bridge: a purge failed";
            break;
        }
    }
    return flush() && !lost_.load();
}

// The driver layer's contract (link/driver/Backend.h) lets the characters written before a
// line change leave the adapter before the change takes effect: the bridge relies on it and
// does not wait for them itself. So a frame costs two line changes, mark before its address
// byte and space before its body, however its characters are grouped into writes.
bool BridgeAdapter::setParity(std::uint8_t parity) {
    if (line_ && parity == parity_) return true;
    const virtualbus::LineRecord line = line_.value_or(virtualbus::LineRecord{});
    const FT_STATUS status = FT_SetDataCharacteristics(handle_, line.dataBits, line.stopBitCode, parity);
    ++lineChanges_;
    parity_ = parity;
    if (!line_) line_ = line;
    if (status == FT_OK) return true;
    // A drain that did not end purged the bytes before the change; they are lost as on a bus
    // that a wedged adapter holds. A handle whose adapter is gone is said by the reads.
    qCDebug(lcBridge) << "bridge: changing the parity failed (status" << status << ")";
    return true;
}

bool BridgeAdapter::applyLine(const virtualbus::LineRecord& line) {
    if (!line_ || line.baud != line_->baud) {
        if (FT_SetBaudRate(handle_, line.baud) != FT_OK)
            qCDebug(lcBridge) << "bridge: setting the baud rate" << line.baud << "failed";
        ++lineChanges_;
    }
    if (!line_ || line.dataBits != line_->dataBits || line.stopBitCode != line_->stopBitCode) {
        if (FT_SetDataCharacteristics(handle_, line.dataBits, line.stopBitCode, parity_) != FT_OK)
            qCDebug(lcBridge) << "bridge: setting" << line.dataBits << "data bits, stop-bit code"
                              << line.stopBitCode << "failed";
        ++lineChanges_;
    }
    line_ = line;
    return !lost_.load();
}

bool BridgeAdapter::writeCharacters(const std::vector<std::uint8_t>& bytes) {
    ManualResetEvent event;
    OVERLAPPED overlapped{};
    overlapped.hEvent = &event;
    std::uint32_t written = 0;
    if (FT_W32_WriteFile(handle_, bytes.data(), std::uint32_t(bytes.size()), &written, &overlapped))
        return true;
    if (const std::uint32_t error = FT_W32_GetLastError(handle_); error != ERROR_IO_PENDING) {
        qCDebug(lcBridge) << "bridge: write of" << bytes.size() << "bytes refused (error" << error
                          << "); the adapter is gone";
        lost_.store(true);
        return false;
    }
    if (!event.Wait(writeWaitMs)) {
        // Cancelled, its bytes never leave (the driver's contract); the request ends before
        // CancelIo returns, so the record may go.
        qCDebug(lcBridge) << "bridge: write of" << bytes.size() << "bytes not done within" << writeWaitMs
                          << "ms; cancelled";
        FT_W32_CancelIo(handle_);
        return true;
    }
    if (!FT_W32_GetOverlappedResult(handle_, &overlapped, &written, false))
        qCDebug(lcBridge) << "bridge: write of" << bytes.size() << "bytes failed (error"
                          << FT_W32_GetLastError(handle_) << ")";
    return true;
}

} // namespace varnek::cli
