// The USB adapter through libftdi1: a reader thread keeps a bulk read going and fills the
// receive store; writes go to the chip synchronously. libftdi's context is not thread-safe, so
// every call that touches it holds the adapter's context lock; the reader never touches it.
#include "link/driver/usb/FtdiAdapter.h"

#include "link/driver/DriverLog.h"
#include "link/driver/ReceivingAdapter.h"
#include "link/driver/usb/EepromUserArea.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <libusb.h>
#include <mutex>
#include <thread>

namespace varnek::driver {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto writeLimitMilliseconds = static_cast<int>(writeLimit.count());
// One bulk read of the reader thread waits at most this long; the chip answers within its
// latency timer even when it has nothing, so this only bounds a chip that stopped answering.
constexpr int readLimitMilliseconds = 100;
// libftdi's largest read chunk on Linux: it cuts larger ones to this.
constexpr int readChunk = 16384;
// The modem status word: the second byte's bit 6, transmitter empty (TEMT).
constexpr unsigned short transmitterEmpty = 0x4000;

enum ftdi_stopbits_type StopBits(std::uint8_t code) {
    return code == FT_STOP_BITS_2 ? STOP_BIT_2 : STOP_BIT_1;
}

// The driver's parity code as libftdi's; the one place the two meet.
enum ftdi_parity_type LibftdiParity(std::uint8_t parity) {
    switch (parity) {
    case FT_PARITY_ODD:
        return ODD;
    case FT_PARITY_EVEN:
        return EVEN;
    case FT_PARITY_MARK:
        return MARK;
    case FT_PARITY_SPACE:
        return SPACE;
    default:
        return NONE;
    }
}

// One open adapter. Two locks: contextMutex_ serialises every use of the libftdi context;
// ReceivingAdapter's lock guards the received bytes, the pending read, the comm state and the
// flags. Never hold that lock while taking contextMutex_.
class FtdiAdapter final : public ReceivingAdapter {
public:
    explicit FtdiAdapter(FtdiContext context) : ReceivingAdapter("usb:"), context_(std::move(context)) {
        context_->usb_read_timeout = readLimitMilliseconds;
        context_->usb_write_timeout = writeLimitMilliseconds;
        // Fixed from the open on; the reader thread reads them without the context lock.
        usbHandle_ = context_->usb_dev;
        readEndpoint_ = static_cast<unsigned char>(context_->out_ep);
        packetSize_ = std::max(3, static_cast<int>(context_->max_packet_size));
        reader_ = std::thread([this] { ReadLoop(); });
    }
    ~FtdiAdapter() override { Close(); }

    // Synchronous: done when the chip has taken every byte into its transmit buffer. The bulk
    // transfer goes to libusb directly because libftdi's write folds every error into -1, and
    // a gone device must be told apart from a slow one.
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
               OVERLAPPED* overlapped) override {
        *countWritten = 0;
        if (gone()) return refuse(ERROR_DEVICE_NOT_CONNECTED);
        auto* bytes = static_cast<unsigned char*>(const_cast<void*>(buffer));
        int result = 0;
        {
            auto lock = LockContext();
            std::uint32_t offset = 0;
            while (offset < count && result == 0) {
                const auto chunk = static_cast<int>(
                    std::min<std::uint32_t>(count - offset, context_->writebuffer_chunksize));
                int done = 0;
                result = libusb_bulk_transfer(context_->usb_dev, static_cast<unsigned char>(context_->in_ep),
                                              bytes + offset, chunk, &done, writeLimitMilliseconds);
                offset += static_cast<std::uint32_t>(done);
            }
            // A write that did not finish must not go out later with another parity.
            if (result < 0 && result != LIBUSB_ERROR_NO_DEVICE) ftdi_tcoflush(context_.get());
        }
        if (result == LIBUSB_ERROR_NO_DEVICE)
            return finishWrite(WriteEnd::Gone, overlapped, count, countWritten);
        if (result < 0)
            qCDebug(lcDriver) << "usb: a write failed (libusb error" << result << "); transmit buffer purged";
        return finishWrite(result < 0 ? WriteEnd::Failed : WriteEnd::Done, overlapped, count, countWritten);
    }

    bool SetCommState(const FTDCB& state) override {
        rememberCommState(state);
        auto lock = LockContext();
        const bool drained = DrainLocked();
        const bool rate = ftdi_set_baudrate(context_.get(), static_cast<int>(state.BaudRate)) == 0;
        const auto stopBits = state.StopBits == ONE5STOPBITS  ? STOP_BIT_15
                              : state.StopBits == TWOSTOPBITS ? STOP_BIT_2
                                                              : STOP_BIT_1;
        const bool line = ftdi_set_line_property(context_.get(), static_cast<ftdi_bits_type>(state.ByteSize),
                                                 stopBits, LibftdiParity(state.Parity)) == 0;
        if (!rate || !line) {
            qCDebug(lcDriver) << "usb: the comm state cannot be set:" << context_->error_str;
            return refuse(ERROR_INVALID_PARAMETER);
        }
        return drained || refuse(ERROR_OPERATION_ABORTED);
    }

    // libftdi cuts the read chunk to 16384 bytes on Linux; the reader uses the chunk it
    // allows. The write chunk is taken as given.
    FT_STATUS SetUSBParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) override {
        auto lock = LockContext();
        const bool read = ftdi_read_data_set_chunksize(context_.get(), inTransferSize) == 0;
        const bool write = ftdi_write_data_set_chunksize(context_.get(), outTransferSize) == 0;
        readChunk_ = static_cast<int>(context_->readbuffer_chunksize);
        return read && write ? FT_OK : FT_INVALID_PARAMETER;
    }

    FT_STATUS SetLatencyTimer(std::uint8_t milliseconds) override {
        auto lock = LockContext();
        return Status(ftdi_set_latency_timer(context_.get(), milliseconds));
    }

    FT_STATUS SetBaudRate(std::uint32_t baudRate) override {
        auto lock = LockContext();
        const bool drained = DrainLocked();
        const int result = ftdi_set_baudrate(context_.get(), static_cast<int>(baudRate));
        if (result == 0) rememberBaudRate(baudRate);
        return drained ? Status(result) : FT_IO_ERROR;
    }

    FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override {
        if (!validDataCharacteristics(wordLength, parity)) return FT_INVALID_PARAMETER;
        auto lock = LockContext();
        const bool drained = DrainLocked();
        const int result = ftdi_set_line_property(context_.get(), static_cast<ftdi_bits_type>(wordLength),
                                                  StopBits(stopBits), LibftdiParity(parity));
        if (result == 0) rememberDataCharacteristics(wordLength, stopBits, parity);
        return drained ? Status(result) : FT_IO_ERROR;
    }

    FT_STATUS Purge(std::uint32_t mask) override {
        int result = 0;
        {
            auto lock = LockContext();
            if ((mask & FT_PURGE_RX) != 0 && ftdi_tciflush(context_.get()) != 0) result = -1;
            if ((mask & FT_PURGE_TX) != 0 && ftdi_tcoflush(context_.get()) != 0) result = -1;
        }
        if ((mask & FT_PURGE_RX) != 0) clearReceived();
        return Status(result);
    }

    FT_STATUS EEUASize(std::uint32_t* size) override {
        std::vector<std::uint8_t> userArea;
        const FT_STATUS status = ReadUserArea(userArea);
        *size = static_cast<std::uint32_t>(userArea.size());
        return status;
    }

    FT_STATUS EEUARead(std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) override {
        std::vector<std::uint8_t> userArea;
        const FT_STATUS status = ReadUserArea(userArea);
        *countRead = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(userArea.size()));
        std::copy_n(userArea.begin(), *countRead, buffer);
        return status;
    }

    void Close() override {
        if (!startClose()) return;
        stopping_ = true;
        reader_.join();
        auto lock = LockContext();
        // Releasing the interface gives the adapter back to the kernel's serial driver.
        ftdi_usb_close(context_.get());
        context_.reset();
    }

private:
    static FT_STATUS Status(int result) { return result == 0 ? FT_OK : FT_IO_ERROR; }

    std::unique_lock<std::mutex> LockContext() { return std::unique_lock(contextMutex_); }

    // Waits until the chip reports its transmitter empty, so that a line-setting change never
    // reaches a byte still in the chip; if it does not empty in time, its transmit buffer is
    // purged instead, and the bytes written into it never leave: false then, so that the line
    // change reports them lost. Holds the context lock.
    bool DrainLocked() {
        const auto deadline = Clock::now() + writeLimit;
        do {
            unsigned short status = 0;
            if (ftdi_poll_modem_status(context_.get(), &status) != 0) return true;
            if ((status & transmitterEmpty) != 0) return true;
        } while (Clock::now() < deadline);
        qCDebug(lcDriver) << "usb: the transmitter did not empty within" << writeLimit.count()
                          << "ms; transmit buffer purged";
        ftdi_tcoflush(context_.get());
        return false;
    }

    // The user area: the EEPROM bytes between the end of the string descriptors and the
    // checksum word at the end. libftdi has no call for it, so it comes from the image.
    FT_STATUS ReadUserArea(std::vector<std::uint8_t>& userArea) {
        unsigned char image[256] = {};
        int size = 0;
        {
            auto lock = LockContext();
            if (ftdi_read_eeprom(context_.get()) != 0 ||
                ftdi_get_eeprom_buf(context_.get(), image, sizeof(image)) != 0) {
                qCDebug(lcDriver) << "usb: the EEPROM cannot be read:" << context_->error_str;
                return FT_IO_ERROR;
            }
            if (ftdi_get_eeprom_value(context_.get(), CHIP_SIZE, &size) != 0) size = 0;
        }
        if (size <= 0 || size > static_cast<int>(sizeof(image))) {
            size = context_->type == TYPE_R ? 0x80 : 0x100;
        }
        userArea = eepromUserArea(image, static_cast<std::size_t>(size));
        return FT_OK;
    }

    // The reader thread: one bulk read at a time, each ending when the chip answers (within
    // its latency timer) or after readLimitMilliseconds. It goes to libusb directly and never
    // touches the libftdi context (libusb's synchronous transfers are thread-safe), so the
    // other calls need not wait for a read to end. Every packet of the chip begins with two
    // modem status bytes, which are dropped.
    void ReadLoop() {
        std::vector<unsigned char> transfer(readChunk);
        std::vector<unsigned char> data;
        while (!stopping_) {
            int got = 0;
            const int size = std::min<int>(readChunk_, readChunk);
            const int result = libusb_bulk_transfer(usbHandle_, readEndpoint_, transfer.data(), size, &got,
                                                    readLimitMilliseconds);
            if (result == LIBUSB_ERROR_NO_DEVICE) {
                markGone();
                return;
            }
            data.clear();
            for (int packet = 0; packet < got; packet += packetSize_) {
                const int end = std::min(got, packet + packetSize_);
                if (end > packet + 2)
                    data.insert(data.end(), transfer.begin() + packet + 2, transfer.begin() + end);
            }
            if (!data.empty()) store(data.data(), data.size());
            if (result < 0 && result != LIBUSB_ERROR_TIMEOUT) {
                // Something passing (an interrupted transfer): try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    std::mutex contextMutex_; // guards every use of context_ (the reader thread makes none)
    FtdiContext context_;
    libusb_device_handle* usbHandle_ = nullptr;
    unsigned char readEndpoint_ = 0;
    int packetSize_ = 64;
    std::atomic<int> readChunk_{4096};  // written by SetUSBParameters, read by the reader thread
    std::atomic<bool> stopping_{false}; // set by Close, read by the reader thread
    std::thread reader_;
};

} // namespace

std::unique_ptr<OpenAdapter> openFtdiAdapter(FtdiContext context) {
    return std::make_unique<FtdiAdapter>(std::move(context));
}

} // namespace varnek::driver
