// The one seam between the driver calls and the kinds of adapter they reach. Each backend
// lists its adapters and opens one by serial number; the FT_ calls route every handle to the
// open adapter of the backend that opened it. The virtual adapters, the USB adapters through
// libftdi1 and the tests' recording backend each implement it.
//
// The contract every backend keeps:
//  - A write that has completed (its count reported) is on its way out with the line
//    settings in force when it was written: a line-setting change that follows it
//    (SetDataCharacteristics, SetCommState, SetBaudRate) never puts one of its bytes on the
//    wire with the new setting. A chip that took the bytes into a transmit buffer of its own
//    is drained before the change reaches it. Should the drain not end within the write
//    limit (a wedged adapter), the bytes are purged, the new setting is made all the same,
//    and the change answers FT_IO_ERROR (SetCommState: no, ERROR_OPERATION_ABORTED): the
//    writes reported complete never left.
//  - Once the device is gone, every later Read and Write is refused outright (no, with
//    ERROR_DEVICE_NOT_CONNECTED), so the link's threads raise exactly one disconnection;
//    a read pending at that moment ends with that error too. Bytes received before the loss
//    and not read yet are not handed out after it: the next read learns of the loss.
//  - CancelIo ends the handle's outstanding requests (ERROR_OPERATION_ABORTED, event
//    signalled) before it returns, and drops no byte already received: those bytes wait
//    for the next read. A wait after a cancel is therefore bounded.
//  - A write that timed out or was cancelled does not go out later: its bytes are dropped,
//    or, on a chip that already took them, its transmit buffer is purged, so they never
//    leave with the parity set for the next byte.
//  - Yes/no calls set the calling thread's last-error code (SetLastError) when they answer no.
#pragma once

#include "link/driver/D2XX.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace varnek::driver {

// How long a write, or the drain before a line change, waits for the adapter to take its
// bytes before it gives up (and purges what the adapter took of them).
inline constexpr std::chrono::milliseconds writeLimit{1000};

// Whether a listed adapter can be opened (for the diagnostic listing).
enum class Access { Free, Busy, NoPermission, Gone };

struct ListedAdapter {
    std::string description;
    std::string serial;
    // What the listing learnt: NoPermission or Gone when the adapter's texts could not be read.
    Access access = Access::Free;
    // For the diagnostic listing: how the adapter would be reached (a tty node, or the USB
    // device through libftdi1), which program holds it where that can be seen, and whether
    // it is listed only to be seen (a device that is not one of ours is never opened).
    std::string route{};
    std::string holder{};
    bool foreign = false;
};

// One open adapter. The user-interface thread and the link's threads call it at the same time.
class OpenAdapter {
public:
    virtual ~OpenAdapter() = default;
    virtual bool Read(void* buffer, std::uint32_t count, std::uint32_t* countRead,
                      OVERLAPPED* overlapped) = 0;
    virtual bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                       OVERLAPPED* overlapped) = 0;
    virtual bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) = 0;
    virtual bool CancelIo() = 0;
    virtual bool GetCommState(FTDCB* state) = 0;
    virtual bool SetCommState(const FTDCB& state) = 0;
    virtual bool SetCommTimeouts(const FTTIMEOUTS& timeouts) = 0;
    virtual FT_STATUS SetUSBParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) = 0;
    virtual FT_STATUS SetLatencyTimer(std::uint8_t milliseconds) = 0;
    virtual FT_STATUS SetBaudRate(std::uint32_t baudRate) = 0;
    virtual FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                             std::uint8_t parity) = 0;
    virtual FT_STATUS Purge(std::uint32_t mask) = 0;
    virtual FT_STATUS EEUASize(std::uint32_t* size) = 0;
    virtual FT_STATUS EEUARead(std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) = 0;
    // Ends every request still under way and lets the adapter go.
    virtual void Close() = 0;
};

class AdapterBackend {
public:
    virtual ~AdapterBackend() = default;
    // A short name for diagnostics, e.g. "usb" or "virtual".
    virtual const char* Name() const = 0;
    // The adapters attached now; a backend that cannot list lists nothing.
    virtual std::vector<ListedAdapter> List() = 0;
    // Opens the listed adapter with this serial number; nullptr when it is gone or busy.
    virtual std::unique_ptr<OpenAdapter> Open(const std::string& serial) = 0;
    // Tries whether the adapter can be opened, and lets it go again.
    virtual Access Probe(const std::string& serial) {
        auto adapter = Open(serial);
        if (!adapter) return Access::Busy;
        adapter->Close();
        return Access::Free;
    }
    // The adapters with what can be learnt of their access, for the diagnostic listing. By
    // default each listed adapter is probed; a backend whose adapters belong to other programs
    // too tells it without opening any.
    virtual std::vector<ListedAdapter> Inspect() {
        std::vector<ListedAdapter> adapters = List();
        for (ListedAdapter& adapter : adapters) {
            // An adapter that is not one of ours is never opened, not even to be probed.
            if (adapter.access == Access::Free && !adapter.foreign)
                adapter.access = adapter.serial.empty() ? Access::Gone : Probe(adapter.serial);
        }
        return adapters;
    }
};

// The program's own backends, in the order their adapters appear in the device list (defined in
// ProgramBackends.cpp, the one file that knows every backend).
std::vector<AdapterBackend*> ProgramBackends();

// Installs the backends whose adapters the device list joins, in list order; an empty list
// installs the program's own (ProgramBackends). Only while no adapter is open; the caller
// keeps the backends alive while they are installed. Returns the backends installed before
// (empty when they were the program's own).
std::vector<AdapterBackend*> InstallBackends(std::vector<AdapterBackend*> backends);
// The backends the device list joins now.
std::vector<AdapterBackend*> InstalledBackends();

} // namespace varnek::driver
