// The recording driver of the tests: a backend that records every call with its arguments and
// answers as the test tells it. It installs itself as the only backend for its lifetime and
// restores the backends before it on destruction. The link's threads call it concurrently
// with the test's thread. It keeps the contract of Backend.h.
//
// Call records (Calls()), numbers decimal unless noted:
//   List()                                       the device list asks for the adapters
//   Open(<serial number>)                        FT_W32_CreateFile by serial number
//   FT_W32_CloseHandle()
//   FT_SetUSBParameters(<in>,<out>)   FT_SetLatencyTimer(<ms>)   FT_SetBaudRate(<baud>)
//   FT_W32_GetCommState()
//   FT_W32_SetCommState(<BaudRate>,<ByteSize>,<Parity>,<StopBits>)
//   FT_W32_SetCommTimeouts(<interval>,<read multiplier>,<read constant>,<write multiplier>,<write constant>)
//   FT_SetDataCharacteristics(<word length>,<stop-bit code>,<parity code>)
//   FT_Purge(<mask>)   FT_EE_UASize()   FT_EE_UARead(<size>)
//   FT_W32_WriteFile(<count>:<bytes as two-digit upper-case hex, separated by spaces>)  e.g.
//   FT_W32_WriteFile(1:01) FT_W32_ReadFile(<count>)   FT_W32_GetOverlappedResult(<wait 0/1>)
//   FT_W32_CancelIo()
#pragma once

#include "link/FTDIUSB.h"
#include "link/driver/Backend.h"
#include "link/driver/OverlappedRequest.h"
#include "link/driver/ReceiveBuffer.h"

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class RecordingDriver final : public varnek::driver::AdapterBackend {
public:
    RecordingDriver();
    ~RecordingDriver() override;

    struct Device {
        std::string description, serial;
    };
    // How writes answer.
    enum class WriteAnswer {
        Complete,      // at once, all bytes (or writeCount of them)
        Pending,       // queued and already done when the call returns: the event is signalled
        Refuse,        // no, with a device error
        NeverComplete, // queued and never done until cancelled
        NeverEnds      // queued and never done, not even when cancelled
    };

    // Set these before the link uses the driver (or between uses).
    std::vector<Device> devices;           // what FT_ListDevices reports
    bool failList = false;                 // the listing fails: no adapters
    bool failOpen = false;                 // opening fails: FT_W32_CreateFile answers INVALID_HANDLE_VALUE
    std::set<std::string> failOpenSerials; // ... for these serial numbers only
    bool failTimeouts = false;             // FT_W32_SetCommTimeouts answers no
    // FT_W32_ReadFile refuses outright (device error); a read already pending stays pending
    // (Unplug() ends it).
    std::atomic<bool> refuseReads{false};
    WriteAnswer writeAnswer = WriteAnswer::Complete;
    // A wedged adapter: every FT_SetDataCharacteristics purges the bytes written since the line
    // was last set, which therefore never reach the wire, and answers FT_IO_ERROR (the new
    // setting is made all the same).
    std::atomic<bool> lineChangesPurge{false};
    std::uint32_t writeCount = UINT32_MAX; // bytes a completed write reports (all when larger)
    std::uint32_t userAreaSize = 0;        // what FT_EE_UASize reports
    FTDCB commState = InitialCommState();  // what FT_W32_GetCommState reports

    // Bytes the adapter receives: they complete a pending read or wait for the next one, in a
    // receive store as bounded as a real adapter's (what does not fit is dropped).
    void Feed(const QByteArray& bytes);
    // The adapter goes away: the pending read fails and every later read and write is refused.
    void Unplug();

    QStringList Calls() const;             // every call, in order
    QStringList CallsOfThisThread() const; // only the calls made on the thread that created the driver
    void ClearCalls();                     // forgets the calls and the wire
    struct WireCharacter {
        std::uint8_t byte;
        TParity parity; // parity in force when the byte was written
    };
    std::vector<WireCharacter> Wire() const; // every byte written, in order
    FTDCB LastCommState() const;             // the record of the last FT_W32_SetCommState
    bool ReadPending() const;
    std::size_t Buffered() const; // fed bytes no read has taken yet
    static FTDCB InitialCommState();

    // Backend calls.
    const char* Name() const override { return "recording"; }
    std::vector<varnek::driver::ListedAdapter> List() override;
    std::unique_ptr<varnek::driver::OpenAdapter> Open(const std::string& serial) override;

private:
    class Adapter;
    // The calls of the open adapter.
    bool Close();
    bool ReadFile(void* buffer, std::uint32_t count, std::uint32_t* countRead, OVERLAPPED* overlapped);
    bool WriteFile(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                   OVERLAPPED* overlapped);
    bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait);
    bool CancelIo();
    bool GetCommState(FTDCB* state);
    bool SetCommState(const FTDCB& state);
    bool SetCommTimeouts(const FTTIMEOUTS& timeouts);
    FT_STATUS SetUSBParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize);
    FT_STATUS SetLatencyTimer(std::uint8_t milliseconds);
    FT_STATUS SetBaudRate(std::uint32_t baudRate);
    FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits, std::uint8_t parity);
    FT_STATUS Purge(std::uint32_t mask);
    FT_STATUS EEUASize(std::uint32_t* size);
    FT_STATUS EEUARead(std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead);

    struct Call {
        QString text;
        bool onCreatingThread;
    };
    void RecordLocked(const QString& text);
    void CompleteReadLocked();

    std::vector<varnek::driver::AdapterBackend*> previous_;
    std::thread::id creatingThread_;
    mutable std::mutex mutex_; // guards everything below and the records of pending requests
    std::vector<Call> calls_;
    std::vector<WireCharacter> wire_;
    TParity parityInForce_ = Parity_NONE;
    std::size_t wireAtLineChange_ = 0; // the wire's length when the line was last set
    FTDCB lastCommState_{};
    varnek::driver::ReceiveBuffer received_;
    bool unplugged_ = false;
    varnek::driver::PendingRead pendingRead_;
    std::vector<OVERLAPPED*> pendingWrites_;
};
