// The tty adapter: a non-blocking descriptor on the node, a reader thread that polls it and
// completes the pending read, and the line set through termios2. Writes are synchronous: done
// when the kernel took every byte; a line change that follows waits (TCSETSW2) until the
// kernel's buffer and the chip's transmitter are empty, so no byte leaves with a later setting
// (a queue that does not empty within the write limit is purged, as a wedged adapter's would
// otherwise hold the change for ever, and the change then reports the bytes lost).
#include "link/driver/tty/TtyAdapter.h"

#include "link/driver/DriverLog.h"
#include "link/driver/ReceivingAdapter.h"
#include "link/driver/tty/TtyHolders.h"

#include <algorithm>
#include <asm/termbits.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/serial.h>
#include <mutex>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>

namespace varnek::driver {
namespace {

using Clock = std::chrono::steady_clock;

// The reader's poll returns at least this often, so that a close need not wait long.
constexpr int pollMilliseconds = 100;
constexpr std::size_t readChunk = 4096;

bool IsGone(long error) {
    return error == -EIO || error == -ENODEV || error == -ENXIO;
}

void* IntegerArgument(int value) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value));
}

// The line as termios2: raw bytes, the receiver on, no modem control, the rate as a number.
void ApplyLine(termios2& line, std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
               std::uint8_t parity) {
    line.c_iflag = 0; // no parity check on input: the module answers with plain bytes
    line.c_oflag = 0;
    line.c_lflag = 0;
    line.c_cflag = CREAD | CLOCAL | BOTHER | (dataBits == 7 ? CS7 : CS8);
    if (stopBits == FT_STOP_BITS_2) line.c_cflag |= CSTOPB;
    switch (parity) {
    case FT_PARITY_ODD:
        line.c_cflag |= PARENB | PARODD;
        break;
    case FT_PARITY_EVEN:
        line.c_cflag |= PARENB;
        break;
    case FT_PARITY_MARK:
        line.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case FT_PARITY_SPACE:
        line.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    line.c_ispeed = baud;
    line.c_ospeed = baud;
    line.c_cc[VMIN] = 0;
    line.c_cc[VTIME] = 0;
}

class TtyAdapter final : public ReceivingAdapter {
public:
    TtyAdapter(TtySystem& system, int fd) : ReceivingAdapter("tty:"), system_(system), fd_(fd) {
        reader_ = std::thread([this] { ReadLoop(); });
    }
    ~TtyAdapter() override { Close(); }

    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
               OVERLAPPED* overlapped) override {
        *countWritten = 0;
        if (gone()) return refuse(ERROR_DEVICE_NOT_CONNECTED);
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        std::uint32_t offset = 0;
        long error = 0;
        {
            std::lock_guard lock(lineMutex_);
            const auto deadline = Clock::now() + writeLimit;
            while (offset < count) {
                const ssize_t done = system_.Write(fd_, bytes + offset, count - offset);
                if (done > 0) {
                    offset += static_cast<std::uint32_t>(done);
                    continue;
                }
                if (done != -EAGAIN && done != -EINTR && done != 0) {
                    error = done;
                    break;
                }
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) {
                    error = -ETIMEDOUT;
                    break;
                }
                pollfd writable{fd_, POLLOUT, 0};
                system_.Poll(&writable, 1, static_cast<int>(left));
            }
            // A write that did not finish must not go out later with another parity.
            if (error != 0 && !IsGone(error)) system_.Ioctl(fd_, TCFLSH, IntegerArgument(TCOFLUSH));
        }
        if (IsGone(error)) return finishWrite(WriteEnd::Gone, overlapped, count, countWritten);
        if (error != 0)
            qCDebug(lcDriver) << "tty: a write failed (" << std::strerror(static_cast<int>(-error))
                              << "); transmit buffer purged";
        return finishWrite(error != 0 ? WriteEnd::Failed : WriteEnd::Done, overlapped, count, countWritten);
    }

    // termios has no one and a half stop bits: that code sets one.
    bool SetCommState(const FTDCB& state) override {
        rememberCommState(state);
        const std::uint8_t stopBits = state.StopBits == TWOSTOPBITS ? FT_STOP_BITS_2 : FT_STOP_BITS_1;
        switch (SetLine(state.BaudRate, state.ByteSize, stopBits, state.Parity)) {
        case LineChange::Set:
            return true;
        case LineChange::SetAfterPurge:
            return refuse(ERROR_OPERATION_ABORTED);
        case LineChange::Refused:
            break;
        }
        return refuse(ERROR_INVALID_PARAMETER);
    }

    // The kernel's driver chooses its own USB transfer sizes and latency; the low-latency flag
    // set at the open asks it for the shortest.
    FT_STATUS SetUSBParameters(std::uint32_t, std::uint32_t) override { return gone() ? FT_IO_ERROR : FT_OK; }
    FT_STATUS SetLatencyTimer(std::uint8_t) override { return gone() ? FT_IO_ERROR : FT_OK; }

    FT_STATUS SetBaudRate(std::uint32_t baudRate) override {
        FTDCB state;
        GetCommState(&state);
        const LineChange change =
            SetLine(baudRate, state.ByteSize, state.StopBits == TWOSTOPBITS ? FT_STOP_BITS_2 : FT_STOP_BITS_1,
                    state.Parity);
        if (change != LineChange::Refused) rememberBaudRate(baudRate);
        return Status(change);
    }

    FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override {
        if (!validDataCharacteristics(wordLength, parity)) return FT_INVALID_PARAMETER;
        FTDCB state;
        GetCommState(&state);
        const LineChange change = SetLine(state.BaudRate, wordLength, stopBits, parity);
        if (change != LineChange::Refused) rememberDataCharacteristics(wordLength, stopBits, parity);
        return Status(change);
    }

    FT_STATUS Purge(std::uint32_t mask) override {
        int result = 0;
        {
            std::lock_guard lock(lineMutex_);
            if ((mask & FT_PURGE_RX) != 0 && system_.Ioctl(fd_, TCFLSH, IntegerArgument(TCIFLUSH)) < 0)
                result = -1;
            if ((mask & FT_PURGE_TX) != 0 && system_.Ioctl(fd_, TCFLSH, IntegerArgument(TCOFLUSH)) < 0)
                result = -1;
        }
        if ((mask & FT_PURGE_RX) != 0) clearReceived();
        return result == 0 ? FT_OK : FT_IO_ERROR;
    }

    // The kernel's driver does not hand out the EEPROM: the user area reads as empty.
    FT_STATUS EEUASize(std::uint32_t* size) override {
        *size = 0;
        return FT_OK;
    }
    FT_STATUS EEUARead(std::uint8_t*, std::uint32_t, std::uint32_t* countRead) override {
        *countRead = 0;
        return FT_OK;
    }

    void Close() override {
        if (!startClose()) return;
        stopping_ = true;
        reader_.join();
        std::lock_guard lock(lineMutex_);
        system_.Flock(fd_, LOCK_UN);
        system_.Close(fd_);
    }

private:
    // How a line change ended. SetAfterPurge: the new setting is in force, but bytes of writes
    // already reported complete were purged unsent, so the caller must learn of them.
    enum class LineChange { Set, SetAfterPurge, Refused };

    static FT_STATUS Status(LineChange change) { return change == LineChange::Set ? FT_OK : FT_IO_ERROR; }

    // Every line change waits until the bytes written before it have left (TCSETSW2).
    LineChange SetLine(std::uint32_t baud, std::uint8_t dataBits, std::uint8_t stopBits,
                       std::uint8_t parity) {
        if (gone()) return LineChange::Refused;
        std::lock_guard lock(lineMutex_);
        const bool drained = DrainOutputQueue();
        termios2 line{};
        if (const int result = system_.Ioctl(fd_, TCGETS2, &line); result < 0) {
            qCDebug(lcDriver) << "tty: the line cannot be read:" << std::strerror(-result);
            return LineChange::Refused;
        }
        ApplyLine(line, baud, dataBits, stopBits, parity);
        const int result = system_.Ioctl(fd_, TCSETSW2, &line);
        if (result < 0) {
            qCDebug(lcDriver) << "tty: the line cannot be set:" << std::strerror(-result);
            return LineChange::Refused;
        }
        return drained ? LineChange::Set : LineChange::SetAfterPurge;
    }

    // The kernel's TCSETSW2 waits without a time limit for its output queue to empty, which a
    // wedged adapter never does; so the queue is watched here first, and purged if it has not
    // emptied within the write limit. What TCSETSW2 then waits for, the chip's transmitter, the
    // driver asks with a bounded control request. False when bytes were purged.
    bool DrainOutputQueue() {
        const auto deadline = Clock::now() + writeLimit;
        // A frame's byte or two leave within a USB transfer or so: look again soon at first,
        // then less often, so that a line change costs little more than the kernel's own wait.
        auto pause = std::chrono::microseconds(20);
        for (;;) {
            int queued = 0;
            if (system_.Ioctl(fd_, TIOCOUTQ, &queued) < 0 || queued <= 0) return true;
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(1000));
        }
        qCDebug(lcDriver) << "tty: the output queue did not empty within" << writeLimit.count()
                          << "ms; transmit buffer purged";
        system_.Ioctl(fd_, TCFLSH, IntegerArgument(TCOFLUSH));
        return false;
    }

    // The reader thread: waits for bytes at most pollMilliseconds at a time. A hang-up (the
    // adapter pulled: POLLHUP, EIO or ENODEV) marks the adapter gone. The line is set with
    // VMIN = VTIME = 0, so a read that finds nothing returns 0: after POLLIN without POLLHUP
    // that is no end of file but a byte taken meanwhile (a purge between poll and read).
    void ReadLoop() {
        std::vector<std::uint8_t> chunk(readChunk);
        while (!stopping_) {
            pollfd readable{fd_, POLLIN, 0};
            const int ready = system_.Poll(&readable, 1, pollMilliseconds);
            if (ready < 0 && ready != -EINTR) {
                markGone();
                return;
            }
            if (ready <= 0) continue;
            if ((readable.revents & POLLIN) != 0) {
                const ssize_t got = system_.Read(fd_, chunk.data(), chunk.size());
                if (got > 0) {
                    store(chunk.data(), static_cast<std::size_t>(got));
                    continue;
                }
                if (IsGone(got)) {
                    markGone();
                    return;
                }
            }
            if ((readable.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
                markGone();
                return;
            }
        }
    }

    TtySystem& system_;
    const int fd_;
    std::mutex lineMutex_;              // orders writes, line changes and purges on the descriptor
    std::atomic<bool> stopping_{false}; // set by Close, read by the reader thread
    std::thread reader_;
};

void CloseRefused(TtySystem& system, int fd) {
    system.Close(fd);
}

} // namespace

std::unique_ptr<OpenAdapter> openTtyAdapter(TtySystem& system, const std::string& ttyPath, Access& access) {
    access = Access::Free;
    const int fd = system.Open(ttyPath);
    if (fd < 0) {
        access = fd == -EACCES || fd == -EPERM ? Access::NoPermission
                 : fd == -EBUSY                ? Access::Busy
                                               : Access::Gone;
        qCDebug(lcDriver) << "tty: passed over" << ttyPath.c_str() << "(" << std::strerror(-fd) << ")";
        NoteOpenRefusal(fd == -EBUSY ? "busy: another program has " + ttyPath + " open for itself alone"
                                     : ttyPath + " cannot be opened: " + std::strerror(-fd));
        return nullptr;
    }
    // Another program of ours, or one that locks as we do, holds it.
    if (system.Flock(fd, LOCK_EX | LOCK_NB) < 0) {
        qCDebug(lcDriver) << "tty: passed over" << ttyPath.c_str() << "(locked by another program)";
        access = Access::Busy;
        NoteOpenRefusal("busy: another program has locked " + ttyPath);
        CloseRefused(system, fd);
        return nullptr;
    }
    // A terminal program that neither locks nor asks for exclusive use.
    if (const auto holder = OtherTtyHolder(ttyPath)) {
        qCDebug(lcDriver) << "tty: passed over" << ttyPath.c_str() << "(open in" << holder->program.c_str()
                          << holder->pid << ")";
        access = Access::Busy;
        NoteOpenRefusal("busy: " + holder->program + " (pid " + std::to_string(holder->pid) + ") has " +
                        ttyPath + " open");
        system.Flock(fd, LOCK_UN);
        CloseRefused(system, fd);
        return nullptr;
    }
    system.Ioctl(fd, TIOCEXCL, nullptr);
    // Low latency: the driver hands received bytes on at once instead of after its timer.
    serial_struct serial{};
    if (system.Ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        if (system.Ioctl(fd, TIOCSSERIAL, &serial) < 0) qCDebug(lcDriver) << "tty: no low-latency mode";
    }
    termios2 line{};
    if (system.Ioctl(fd, TCGETS2, &line) < 0) {
        qCDebug(lcDriver) << "tty: passed over" << ttyPath.c_str() << "(not a serial line)";
        access = Access::Gone;
        NoteOpenRefusal(ttyPath + " is not a serial line");
        system.Flock(fd, LOCK_UN);
        CloseRefused(system, fd);
        return nullptr;
    }
    // What the chip comes up with, 9600 baud 8N1, until the open sequence sets the line.
    ApplyLine(line, 9600, 8, FT_STOP_BITS_1, FT_PARITY_NONE);
    system.Ioctl(fd, TCSETSW2, &line);
    return std::make_unique<TtyAdapter>(system, fd);
}

} // namespace varnek::driver
