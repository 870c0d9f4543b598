// An open remote adapter: every call goes to the virtual adapter on the bridge's conversation; a
// thread of its own reads what ssh writes to standard error, so that ssh never stops on a full
// pipe, until the adapter closes.
#include "link/driver/remote/RemoteAdapter.h"

#include "link/driver/DriverLog.h"
#include "link/driver/remote/BridgeProcess.h"
#include "link/driver/virtual/VirtualAdapter.h"

#include <atomic>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>

namespace varnek::driver {
namespace {

using varnek::virtualbus::FileDescriptor;

// How long ssh has, once the conversation is closed, to end by itself (after the bench closed
// the adapter) before it is ended with a signal.
constexpr std::chrono::milliseconds closeGrace{300};

class RemoteAdapter final : public OpenAdapter {
public:
    RemoteAdapter(std::unique_ptr<BridgeProcess> process, std::unique_ptr<OpenAdapter> adapter,
                  FileDescriptor wake)
        : process_(std::move(process)), adapter_(std::move(adapter)), wake_(std::move(wake)),
          errorReader_([this] { ReadErrors(); }) {}
    ~RemoteAdapter() override { Close(); }

    bool Read(void* buffer, std::uint32_t count, std::uint32_t* countRead, OVERLAPPED* overlapped) override {
        return adapter_->Read(buffer, count, countRead, overlapped);
    }
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
               OVERLAPPED* overlapped) override {
        return adapter_->Write(buffer, count, countWritten, overlapped);
    }
    bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) override {
        return adapter_->GetOverlappedResult(overlapped, count, wait);
    }
    bool CancelIo() override { return adapter_->CancelIo(); }
    bool GetCommState(FTDCB* state) override { return adapter_->GetCommState(state); }
    bool SetCommState(const FTDCB& state) override { return adapter_->SetCommState(state); }
    bool SetCommTimeouts(const FTTIMEOUTS& timeouts) override { return adapter_->SetCommTimeouts(timeouts); }
    FT_STATUS SetUSBParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) override {
        return adapter_->SetUSBParameters(inTransferSize, outTransferSize);
    }
    FT_STATUS SetLatencyTimer(std::uint8_t milliseconds) override {
        return adapter_->SetLatencyTimer(milliseconds);
    }
    FT_STATUS SetBaudRate(std::uint32_t baudRate) override { return adapter_->SetBaudRate(baudRate); }
    FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override {
        return adapter_->SetDataCharacteristics(wordLength, stopBits, parity);
    }
    FT_STATUS Purge(std::uint32_t mask) override { return adapter_->Purge(mask); }
    FT_STATUS EEUASize(std::uint32_t* size) override { return adapter_->EEUASize(size); }
    FT_STATUS EEUARead(std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) override {
        return adapter_->EEUARead(buffer, size, countRead);
    }

    void Close() override {
        if (closed_.exchange(true)) return;
        // The conversation closes first: the bench sees the end of its input and lets the adapter go.
        adapter_->Close();
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
        errorReader_.join();
        process_->Close(closeGrace);
        if (const std::string said = process_->FirstErrorLine(); !said.empty())
            qCDebug(lcDriver) << "remote: ssh said:" << said.c_str();
    }

private:
    // The error reader's thread: ssh's standard error until the adapter closes. With connection
    // sharing, ssh's background master may hold the pipe open long after, so its end is not awaited.
    void ReadErrors() {
        while (!stopping_ && process_->Errors() >= 0) {
            pollfd entries[2] = {{process_->Errors(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            if (::poll(entries, 2, -1) < 0) continue;
            if (entries[0].revents != 0) process_->ReadErrors();
        }
    }

    std::unique_ptr<BridgeProcess> process_; // its errors are read by errorReader_ until it is joined
    std::unique_ptr<OpenAdapter> adapter_;
    FileDescriptor wake_;               // eventfd: ends errorReader_'s wait
    std::atomic<bool> stopping_{false}; // written by Close, read by errorReader_
    std::atomic<bool> closed_{false};
    std::thread errorReader_;
};

} // namespace

std::unique_ptr<OpenAdapter> openRemoteAdapter(std::unique_ptr<BridgeProcess> process) {
    FileDescriptor adapterWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    FileDescriptor readerWake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!adapterWake.valid() || !readerWake.valid()) {
        NoteOpenRefusal("no eventfd for the remote adapter");
        return nullptr;
    }
    auto adapter = openVirtualAdapter(process->TakeConversation(), std::move(adapterWake));
    return std::make_unique<RemoteAdapter>(std::move(process), std::move(adapter), std::move(readerWake));
}

} // namespace varnek::driver
