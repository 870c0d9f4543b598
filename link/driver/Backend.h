// The seam between the driver layer and the kinds of adapter it reaches: each backend lists
// its adapters and opens one by serial number; an open adapter serves the calls of one handle.
// The virtual adapter is one backend; a USB backend for real chips goes beside it.
#pragma once

#include "link/driver/D2XX.h"

#include <memory>
#include <string>
#include <vector>

namespace varnek::driver {

struct ListedAdapter {
    std::string description;
    std::string serial;
};

// One open adapter. The user-interface thread and the link's threads call it at the same time.
// Yes/no calls set the calling thread's last-error code when they answer no.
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
    virtual std::vector<ListedAdapter> List() = 0;
    // Opens the listed adapter with this serial number; nullptr when it is gone or busy.
    virtual std::unique_ptr<OpenAdapter> Open(const std::string& serial) = 0;
};

} // namespace varnek::driver
