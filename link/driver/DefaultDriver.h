// The driver installed unless a test installs its own: one device list over all backends,
// and handles that remember the backend adapter they were opened on.
#pragma once

#include "link/driver/Backend.h"

#include <map>
#include <mutex>
#include <optional>

namespace varnek::driver {

class DefaultDriver final : public Driver {
public:
    explicit DefaultDriver(std::vector<std::unique_ptr<AdapterBackend>> backends);

    FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
    FT_HANDLE CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode,
                         std::uint32_t creation, std::uint32_t flags) override;
    bool CloseHandle(FT_HANDLE handle) override;
    bool ReadFile(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                  OVERLAPPED* overlapped) override;
    bool WriteFile(FT_HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                   OVERLAPPED* overlapped) override;
    bool GetOverlappedResult(FT_HANDLE handle, OVERLAPPED* overlapped, std::uint32_t* count,
                             bool wait) override;
    bool CancelIo(FT_HANDLE handle) override;
    bool GetCommState(FT_HANDLE handle, FTDCB* state) override;
    bool SetCommState(FT_HANDLE handle, const FTDCB* state) override;
    bool SetCommTimeouts(FT_HANDLE handle, const FTTIMEOUTS* timeouts) override;
    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize,
                               std::uint32_t outTransferSize) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
    FT_STATUS SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override;
    FT_STATUS Purge(FT_HANDLE handle, std::uint32_t mask) override;
    FT_STATUS EEUASize(FT_HANDLE handle, std::uint32_t* size) override;
    FT_STATUS EEUARead(FT_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                       std::uint32_t* countRead) override;

private:
    struct Listed {
        ListedAdapter adapter;
        AdapterBackend* backend;
    };
    std::vector<Listed> ListAll();
    // The list the last count took, or a fresh one when nothing has been counted yet.
    std::vector<Listed> LastList();
    std::shared_ptr<OpenAdapter> Find(FT_HANDLE handle);
    bool RefuseHandle();

    std::vector<std::unique_ptr<AdapterBackend>> backends_;
    std::mutex listMutex_; // guards lastList_
    std::optional<std::vector<Listed>> lastList_;
    std::mutex handlesMutex_; // guards handles_ and nextHandle_
    std::map<std::uintptr_t, std::shared_ptr<OpenAdapter>> handles_;
    std::uintptr_t nextHandle_ = 1;
};

} // namespace varnek::driver
