// What the USB adapter through libftdi1 and the tty adapter share: a reader thread of their
// own fills the receive store and completes the pending read; writes are synchronous and end
// in one of three ways; the comm state is remembered as the line was last set; once the
// device is gone every request is refused. The state here has its own lock, which a subclass
// never holds while it waits for the device.
#pragma once

#include "link/driver/Backend.h"
#include "link/driver/OverlappedRequest.h"
#include "link/driver/ReceiveBuffer.h"

#include <mutex>

namespace varnek::driver {

class ReceivingAdapter : public OpenAdapter {
public:
    bool Read(void* buffer, std::uint32_t count, std::uint32_t* countRead, OVERLAPPED* overlapped) override;
    bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) override;
    // Writes are synchronous, so only a read can be outstanding; bytes received stay.
    bool CancelIo() override;
    bool GetCommState(FTDCB* state) override;
    // Reads complete as bytes arrive and the write limit is fixed, so the time-outs have
    // nothing to set.
    bool SetCommTimeouts(const FTTIMEOUTS&) override;

protected:
    // logPrefix names the kind in diagnostics ("usb:", "tty:"). The line starts as the chip's
    // does after an open: 9600 baud, 8 data bits, one stop bit, no parity.
    explicit ReceivingAdapter(const char* logPrefix);

    // How a synchronous write ended.
    enum class WriteEnd { Done, Failed, Gone };
    // Completes the write's request as it ended; a failed write ends aborted, a gone device
    // refuses it outright.
    bool finishWrite(WriteEnd end, OVERLAPPED* overlapped, std::uint32_t count, std::uint32_t* countWritten);

    // The reader thread's: bytes from the device, and the device going away.
    void store(const std::uint8_t* bytes, std::size_t count);
    void markGone();
    bool gone();
    // The first step of a close: ends the pending read; false when the adapter was closed before.
    bool startClose();

    void clearReceived();
    // Whether the word length and parity are ones the line can take; a refusal is logged.
    bool validDataCharacteristics(std::uint8_t wordLength, std::uint8_t parity) const;
    // The comm state as the line is now set.
    void rememberCommState(const FTDCB& state);
    void rememberBaudRate(std::uint32_t baudRate);
    void rememberDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity);

private:
    const char* const logPrefix_;
    std::mutex stateMutex_; // guards everything below
    ReceiveBuffer received_;
    PendingRead pendingRead_;
    FTDCB commState_{};
    bool gone_ = false;
    bool closed_ = false;
};

} // namespace varnek::driver
