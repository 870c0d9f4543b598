// A double of the kernel's USB serial driver (ftdi_sio) under one tty node, at the tty
// backend's system-call seam: what a pseudo-terminal cannot show. Bytes written reach the
// chip after a pickup delay and leave its UART at the rate it runs at (the nearest the chip's
// divisor gives: 631579 for 625000) with the line settings in force when each one leaves;
// TCSETSW2 waits until every byte has left before the change, TCSETS2 changes at once.
// Mark and space parity are PARENB|CMSPAR with and without PARODD. The far end of the wire is
// the emulated chip's (a module logic), or bytes the test sends. Unplugging hangs the tty up:
// poll reports POLLHUP, reads give end of file, writes EIO. A read that finds no byte returns
// 0 as well while the line is set with VMIN = VTIME = 0 (the kernel's n_tty does so even on
// a non-blocking descriptor), otherwise EAGAIN. A stated cost per USB transfer delays each write's bytes
// (the driver's bulk transfer; the write itself returns at once, as the kernel's does) and each
// line change (one control transfer, and one more for the transmitter's status before a
// draining change). A held transmit path (HoldTransmit) sends nothing: the driver's write
// buffer fills, writes then take nothing (EAGAIN) and poll reports no room to write.
#pragma once

#include "link/driver/tty/TtySystem.h"
#include "testing/usb/EmulatedUsb.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

namespace varnek::testing {

class KernelSerialDouble final : public driver::TtySystem {
public:
    explicit KernelSerialDouble(std::string path) : path_(std::move(path)) {}

    int Open(const std::string& path) override;
    int Close(int fd) override;
    int Flock(int fd, int operation) override;
    int Ioctl(int fd, unsigned long request, void* argument) override;
    ssize_t Read(int fd, void* buffer, std::size_t count) override;
    ssize_t Write(int fd, const void* buffer, std::size_t count) override;
    int Poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override;

    void SetFarEnd(usb::FarEnd farEnd);
    // The far end sends these bytes unasked.
    void Receive(const std::vector<std::uint8_t>& bytes);
    // The next poll that reports bytes to read finds them flushed before it returns, as a purge
    // by another thread landing between that poll and the read would; then whether that has
    // happened yet.
    void PurgeBetweenNextPollAndRead();
    bool purgeBetweenPollAndReadDone();
    void SetPickupDelay(std::chrono::microseconds delay);
    void SetTransferLatency(std::chrono::microseconds latency);
    // Stops or restarts the UART, as a far end that holds the line back would; released, the
    // bytes waiting leave at the line's rate from then on.
    void HoldTransmit(bool held);
    void Unplug();
    std::vector<usb::WireCharacter> Wire();
    void ClearWire();

    // What the backend asked for.
    std::uint32_t chipBaud();
    bool lowLatency();
    bool exclusive();
    int openDescriptors();

private:
    using Clock = std::chrono::steady_clock;
    struct Line {
        std::uint32_t baud = 9600;
        std::uint8_t dataBits = 8, parity = 0;
        bool twoStopBits = false;
    };
    void AdvanceLocked(Clock::time_point now);
    void DrainLocked(std::unique_lock<std::mutex>& lock);
    void TransferLocked(std::unique_lock<std::mutex>& lock);
    bool Known(int fd) const;

    const std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> open_;
    int nextFd_ = 1000;
    int lockedBy_ = -1;
    bool exclusive_ = false;
    bool lowLatency_ = false;
    bool unplugged_ = false;
    bool transmitHeld_ = false;
    unsigned termiosFlags_ = 0;      // c_cflag as last set
    bool readReturnsAtOnce_ = false; // VMIN and VTIME as last set are both 0
    bool purgeAfterPoll_ = false;
    std::uint32_t requestedBaud_ = 9600;
    Line line_;
    std::chrono::microseconds pickupDelay_{5000};
    std::chrono::microseconds transferLatency_{0};
    std::deque<std::pair<std::uint8_t, Clock::time_point>> transmit_;
    Clock::time_point shiftEnd_{};
    std::deque<std::uint8_t> receive_;
    std::vector<usb::WireCharacter> wire_;
    usb::FarEnd farEnd_;
};

} // namespace varnek::testing
