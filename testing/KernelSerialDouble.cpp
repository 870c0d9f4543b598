// The kernel serial driver double: one mutex guards the device; waits (a draining line change,
// a poll) step the UART on as time passes.
#include "testing/KernelSerialDouble.h"

#include <algorithm>
#include <asm/termbits.h>
#include <cerrno>
#include <cstring>
#include <ftdi.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>

namespace varnek::testing {
namespace {

// The FT232R's baud generator: 3 MHz divided by a divisor in eighths.
std::uint32_t ChipRate(std::uint32_t requested) {
    // Zero would divide by zero below; it stays 0, and AdvanceLocked keeps a rate of at least 1
    // for its own division.
    if (requested == 0) return 0;
    // The divisor is counted in eighths, rounded to nearest, so 24 MHz stands for 3 MHz times
    // eight. For 625000 the exact count 38.4 becomes 38, and 24000000 / 38 rounds to 631579. The
    // minimum of 8 eighths caps the rate at 3000000.
    const auto eighths = std::max<std::uint64_t>(8, (24000000ull + requested / 2) / requested);
    return static_cast<std::uint32_t>((24000000ull + eighths / 2) / eighths);
}

// The termios parity flags as the parity code a wire character carries (libftdi's
// ftdi_parity_type, as the emulated chip's wire has it).
std::uint8_t ParityCode(unsigned flags) {
    if ((flags & PARENB) == 0) return NONE;
    // CMSPAR has to be tested before PARODD alone, because with it PARODD selects mark instead of
    // odd.
    if ((flags & CMSPAR) != 0) return (flags & PARODD) != 0 ? MARK : SPACE;
    return (flags & PARODD) != 0 ? ODD : EVEN;
}

// What the transmit path holds when the UART stands still: the driver's write fifo (one page)
// and the FT232R's transmit buffer. It fills up only while the transmit path is held.
constexpr std::size_t kWriteBufferSize = 4096 + 128;

} // namespace

// Reads open_ without locking, so the caller must already hold mutex_.
bool KernelSerialDouble::Known(int fd) const {
    return std::find(open_.begin(), open_.end(), fd) != open_.end();
}

int KernelSerialDouble::Open(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (path != path_ || unplugged_) return -ENODEV;
    if (exclusive_ && !open_.empty()) return -EBUSY;
    // Numbers only count up and are not handed out again, so a descriptor used after its Close is
    // unknown and gets -EBADF.
    open_.push_back(nextFd_);
    return nextFd_++;
}

int KernelSerialDouble::Close(int fd) {
    std::lock_guard lock(mutex_);
    if (!Known(fd)) return -EBADF;
    open_.erase(std::find(open_.begin(), open_.end(), fd));
    if (lockedBy_ == fd) lockedBy_ = -1;
    // Exclusive mode belongs to the tty rather than to one descriptor, so it lasts until the last
    // one closes.
    if (open_.empty()) exclusive_ = false;
    return 0;
}

int KernelSerialDouble::Flock(int fd, int operation) {
    std::lock_guard lock(mutex_);
    if (!Known(fd)) return -EBADF;
    if ((operation & LOCK_UN) != 0) {
        if (lockedBy_ == fd) lockedBy_ = -1;
        return 0;
    }
    // A lock held through another descriptor is refused at once, whether or not LOCK_NB was given.
    // The holder may lock again.
    if (lockedBy_ != -1 && lockedBy_ != fd) return -EWOULDBLOCK;
    lockedBy_ = fd;
    return 0;
}

int KernelSerialDouble::Ioctl(int fd, unsigned long request, void* argument) {
    // A unique_lock, because a line change releases the mutex while it drains or waits for a
    // transfer.
    std::unique_lock lock(mutex_);
    if (!Known(fd)) return -EBADF;
    if (unplugged_) return -EIO;
    // Characters due by now leave first, with the old line settings, before the request reads or
    // changes anything.
    AdvanceLocked(Clock::now());
    switch (request) {
    case TCGETS2: {
        termios2 line{};
        line.c_cflag = termiosFlags_;
        // Reports the rate that was asked for, not the one the divisor gives: 625000 rather than
        // 631579.
        line.c_ispeed = line.c_ospeed = requestedBaud_;
        std::memcpy(argument, &line, sizeof(line));
        return 0;
    }
    case TCSETSW2:
        DrainLocked(lock);
        TransferLocked(lock); // the transmitter's status
        [[fallthrough]];
    case TCSETS2: {
        TransferLocked(lock); // the new line
        termios2 line;
        std::memcpy(&line, argument, sizeof(line));
        // c_ospeed is used as a plain number, which termios2 allows only with BOTHER. A refusal
        // leaves the line as it was, though the transfer time has already passed.
        if ((line.c_cflag & CBAUD) != BOTHER) return -EINVAL;
        // The mutex may have been free during the transfer, so time is brought up to date again:
        // characters that started meanwhile still carry the old line.
        AdvanceLocked(Clock::now());
        termiosFlags_ = line.c_cflag;
        readReturnsAtOnce_ = line.c_cc[VMIN] == 0 && line.c_cc[VTIME] == 0;
        requestedBaud_ = line.c_ospeed;
        line_.baud = ChipRate(line.c_ospeed);
        line_.dataBits = (line.c_cflag & CSIZE) == CS7 ? 7 : 8;
        line_.parity = ParityCode(line.c_cflag);
        line_.twoStopBits = (line.c_cflag & CSTOPB) != 0;
        return 0;
    }
    case TIOCEXCL:
        exclusive_ = true;
        return 0;
    case TIOCGSERIAL: {
        serial_struct serial{};
        serial.flags = lowLatency_ ? ASYNC_LOW_LATENCY : 0;
        std::memcpy(argument, &serial, sizeof(serial));
        return 0;
    }
    case TIOCSSERIAL: {
        serial_struct serial;
        std::memcpy(&serial, argument, sizeof(serial));
        lowLatency_ = (serial.flags & ASYNC_LOW_LATENCY) != 0;
        return 0;
    }
    // A byte leaves transmit_ when its character starts, so this can give 0 while the last
    // character is still shifting out. DrainLocked therefore checks shiftEnd_ as well.
    case TIOCOUTQ: // the bytes the driver still holds, not yet taken by the chip
        *static_cast<int*>(argument) = static_cast<int>(transmit_.size());
        return 0;
    case TCFLSH: {
        // TCFLSH passes the queue selector by value in the pointer argument, so it must not be
        // dereferenced.
        const auto queue = static_cast<int>(reinterpret_cast<std::uintptr_t>(argument));
        if (queue == TCIFLUSH || queue == TCIOFLUSH) receive_.clear();
        if (queue == TCOFLUSH || queue == TCIOFLUSH) transmit_.clear();
        return 0;
    }
    default:
        return -ENOTTY;
    }
}

ssize_t KernelSerialDouble::Read(int fd, void* buffer, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!Known(fd)) return -EBADF;
    AdvanceLocked(Clock::now());
    // Bytes received before an unplug are still handed out; end of file comes only once they are
    // gone.
    if (receive_.empty()) return unplugged_ || readReturnsAtOnce_ ? 0 : -EAGAIN;
    const std::size_t taken = std::min(count, receive_.size());
    std::copy_n(receive_.begin(), taken, static_cast<std::uint8_t*>(buffer));
    receive_.erase(receive_.begin(), receive_.begin() + static_cast<std::ptrdiff_t>(taken));
    return static_cast<ssize_t>(taken);
}

ssize_t KernelSerialDouble::Write(int fd, const void* buffer, std::size_t count) {
    std::lock_guard lock(mutex_);
    if (!Known(fd)) return -EBADF;
    if (unplugged_) return -EIO;
    const auto now = Clock::now();
    AdvanceLocked(now);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    // The limit counts only while the transmit path is held: with 4200 bytes queued, a write of
    // 100 takes 24. The inner min keeps the unsigned subtraction from wrapping when more than the
    // limit was queued before the hold.
    const std::size_t taken =
        transmitHeld_ ? std::min(count, kWriteBufferSize - std::min(kWriteBufferSize, transmit_.size()))
                      : count;
    if (taken == 0 && count > 0) return -EAGAIN;
    // All bytes of one write get the same time; AdvanceLocked spaces them out by the line's rate.
    for (std::size_t i = 0; i < taken; ++i)
        transmit_.emplace_back(bytes[i], now + transferLatency_);
    return static_cast<ssize_t>(taken);
}

int KernelSerialDouble::Poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) {
    std::unique_lock lock(mutex_);
    // A negative timeout counts as zero, so no call here waits without a limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeoutMilliseconds));
    for (;;) {
        AdvanceLocked(Clock::now());
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            if (!Known(fds[i].fd)) {
                fds[i].revents = POLLNVAL;
            } else if (unplugged_) {
                // POLLHUP is reported even when not asked for, and POLLIN joins it on request so
                // that a reader goes on to find the end of file.
                fds[i].revents = POLLHUP | (fds[i].events & POLLIN);
            } else {
                if ((fds[i].events & POLLIN) != 0 && !receive_.empty()) fds[i].revents |= POLLIN;
                if ((fds[i].events & POLLOUT) != 0 && (!transmitHeld_ || transmit_.size() < kWriteBufferSize))
                    fds[i].revents |= POLLOUT;
            }
            if (fds[i].revents != 0) ++ready;
        }
        const bool readable =
            std::any_of(fds, fds + count, [](const pollfd& fd) { return (fd.revents & POLLIN) != 0; });
        // The purge comes after revents is filled in, so the caller is told of bytes that its next
        // read will not find. It happens once per request.
        if (purgeAfterPoll_ && readable && !unplugged_) {
            receive_.clear();
            purgeAfterPoll_ = false;
        }
        if (ready > 0 || Clock::now() >= deadline) return ready;
        // Wake in time for characters the UART sends meanwhile (their replies arrive here too).
        changed_.wait_until(
            lock, std::min<Clock::time_point>(deadline, Clock::now() + std::chrono::microseconds(200)));
    }
}

// No thread drives the UART: it moves only when a call gets here. Start times are worked out from
// the queued times and shiftEnd_, not from now, so a late call yields the same spacing. At 9600
// baud with 8 data bits, no parity and one stop bit, two bytes written together start 10 bits,
// about 1.04 ms, apart.
void KernelSerialDouble::AdvanceLocked(Clock::time_point now) {
    if (transmitHeld_) return;
    while (!transmit_.empty()) {
        const auto start = std::max(shiftEnd_, transmit_.front().second + pickupDelay_);
        if (start > now) break;
        const std::uint8_t byte = transmit_.front().first;
        transmit_.pop_front();
        // Start bit, data, parity and stop bits: 8 data bits with mark parity and one stop bit
        // make 11, about 17.4 microseconds at 631579 baud.
        const double bits = 1 + line_.dataBits + (line_.parity != 0 ? 1 : 0) + (line_.twoStopBits ? 2 : 1);
        shiftEnd_ = start + std::chrono::duration_cast<Clock::duration>(
                                std::chrono::duration<double>(bits / std::max<std::uint32_t>(1, line_.baud)));
        const usb::WireCharacter character{byte, line_.parity, usb::NinthBit(byte, line_.parity), line_.baud};
        wire_.push_back(character);
        if (farEnd_) {
            // The far end runs with mutex_ held, so it must not call back into this object, which
            // would deadlock.
            for (std::uint8_t reply : farEnd_(character))
                receive_.push_back(reply);
            changed_.notify_all();
        }
    }
}

// What the kernel does for TCSETSW2: wait until its buffer and the chip's transmitter are
// empty (the driver's tx_empty asks the chip for its TEMT bit).
void KernelSerialDouble::DrainLocked(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        AdvanceLocked(Clock::now());
        // An empty queue is not enough, since the last character lasts until shiftEnd_. While
        // transmission is held with bytes queued, only a release, an output flush or an unplug
        // ends this wait; the wait below frees the mutex for them.
        if (unplugged_ || (transmit_.empty() && Clock::now() >= shiftEnd_)) return;
        changed_.wait_for(lock, std::chrono::microseconds(200));
    }
}

void KernelSerialDouble::TransferLocked(std::unique_lock<std::mutex>& lock) {
    if (transferLatency_.count() == 0) return;
    // Copied while locked, because SetTransferLatency may change the member once the mutex is
    // released.
    const auto latency = transferLatency_;
    lock.unlock();
    std::this_thread::sleep_for(latency);
    lock.lock();
}

void KernelSerialDouble::SetTransferLatency(std::chrono::microseconds latency) {
    std::lock_guard lock(mutex_);
    transferLatency_ = latency;
}

void KernelSerialDouble::HoldTransmit(bool held) {
    std::lock_guard lock(mutex_);
    // Repeating the current state must do nothing: a second release would push shiftEnd_ forward.
    if (transmitHeld_ == held) return;
    if (held)
        AdvanceLocked(Clock::now());
    else
        shiftEnd_ = std::max(shiftEnd_, Clock::now()); // the bytes waiting start leaving now
    transmitHeld_ = held;
    changed_.notify_all();
}

void KernelSerialDouble::SetFarEnd(usb::FarEnd farEnd) {
    std::lock_guard lock(mutex_);
    farEnd_ = std::move(farEnd);
}

void KernelSerialDouble::Receive(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(mutex_);
    receive_.insert(receive_.end(), bytes.begin(), bytes.end());
    changed_.notify_all();
}

void KernelSerialDouble::PurgeBetweenNextPollAndRead() {
    std::lock_guard lock(mutex_);
    purgeAfterPoll_ = true;
}

bool KernelSerialDouble::purgeBetweenPollAndReadDone() {
    std::lock_guard lock(mutex_);
    // Also true when no purge was ever requested.
    return !purgeAfterPoll_;
}

void KernelSerialDouble::SetPickupDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(mutex_);
    // Added when a byte is about to leave, so it also affects bytes already queued, whereas the
    // transfer latency is fixed into each byte's time at the write.
    pickupDelay_ = delay;
}

void KernelSerialDouble::Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    // Wakes a waiting Poll or drain, which then sees the hang-up without sitting out its interval.
    changed_.notify_all();
}

std::vector<usb::WireCharacter> KernelSerialDouble::Wire() {
    std::lock_guard lock(mutex_);
    AdvanceLocked(Clock::now());
    return wire_;
}

void KernelSerialDouble::ClearWire() {
    std::lock_guard lock(mutex_);
    // Bytes still queued are kept and appear on the wire when they leave.
    wire_.clear();
}

std::uint32_t KernelSerialDouble::chipBaud() {
    std::lock_guard lock(mutex_);
    return line_.baud;
}

bool KernelSerialDouble::lowLatency() {
    std::lock_guard lock(mutex_);
    return lowLatency_;
}

bool KernelSerialDouble::exclusive() {
    std::lock_guard lock(mutex_);
    return exclusive_;
}

int KernelSerialDouble::openDescriptors() {
    std::lock_guard lock(mutex_);
    // Unplugging does not lower this count; each descriptor still needs its Close.
    return static_cast<int>(open_.size());
}

} // namespace varnek::testing
