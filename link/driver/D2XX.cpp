// The D2XX-shaped calls: each forwards to the installed driver; the last-error code is kept
// per calling thread.
#include "link/driver/D2XX.h"

#include "link/driver/DefaultDriver.h"
#include "link/driver/VirtualAdapter.h"

#include <atomic>

namespace varnek::driver {
namespace {

thread_local std::uint32_t lastError = ERROR_SUCCESS;

// A test may install its own driver while the program runs none of its own calls.
std::atomic<Driver*> installedDriver{nullptr};

Driver& DefaultDriverInstance() {
    // Backends in the order their adapters appear in the device list.
    static DefaultDriver driver = [] {
        std::vector<std::unique_ptr<AdapterBackend>> backends;
        backends.push_back(std::make_unique<VirtualAdapterBackend>());
        return DefaultDriver(std::move(backends));
    }();
    return driver;
}

} // namespace

void SetLastError(std::uint32_t code) {
    lastError = code;
}

Driver* InstallDriver(Driver* driver) {
    return installedDriver.exchange(driver);
}

Driver& CurrentDriver() {
    Driver* driver = installedDriver.load();
    return driver != nullptr ? *driver : DefaultDriverInstance();
}

} // namespace varnek::driver

using varnek::driver::CurrentDriver;

std::uint32_t FT_W32_GetLastError(FT_HANDLE) {
    return varnek::driver::lastError;
}

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
    return CurrentDriver().ListDevices(arg1, arg2, flags);
}

FT_HANDLE FT_W32_CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode, void*,
                            std::uint32_t creation, std::uint32_t flags, void*) {
    return CurrentDriver().CreateFile(name, access, shareMode, creation, flags);
}

bool FT_W32_CloseHandle(FT_HANDLE handle) {
    return CurrentDriver().CloseHandle(handle);
}

bool FT_W32_ReadFile(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                     OVERLAPPED* overlapped) {
    return CurrentDriver().ReadFile(handle, buffer, count, countRead, overlapped);
}

bool FT_W32_WriteFile(FT_HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                      OVERLAPPED* overlapped) {
    return CurrentDriver().WriteFile(handle, buffer, count, countWritten, overlapped);
}

bool FT_W32_GetOverlappedResult(FT_HANDLE handle, OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
    return CurrentDriver().GetOverlappedResult(handle, overlapped, count, wait);
}

bool FT_W32_CancelIo(FT_HANDLE handle) {
    return CurrentDriver().CancelIo(handle);
}

bool FT_W32_GetCommState(FT_HANDLE handle, FTDCB* state) {
    return CurrentDriver().GetCommState(handle, state);
}

bool FT_W32_SetCommState(FT_HANDLE handle, FTDCB* state) {
    return CurrentDriver().SetCommState(handle, state);
}

bool FT_W32_SetCommTimeouts(FT_HANDLE handle, FTTIMEOUTS* timeouts) {
    return CurrentDriver().SetCommTimeouts(handle, timeouts);
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize, std::uint32_t outTransferSize) {
    return CurrentDriver().SetUSBParameters(handle, inTransferSize, outTransferSize);
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
    return CurrentDriver().SetLatencyTimer(handle, milliseconds);
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
    return CurrentDriver().SetBaudRate(handle, baudRate);
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                    std::uint8_t parity) {
    return CurrentDriver().SetDataCharacteristics(handle, wordLength, stopBits, parity);
}

FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    return CurrentDriver().Purge(handle, mask);
}

FT_STATUS FT_EE_UASize(FT_HANDLE handle, std::uint32_t* size) {
    return CurrentDriver().EEUASize(handle, size);
}

FT_STATUS FT_EE_UARead(FT_HANDLE handle, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) {
    return CurrentDriver().EEUARead(handle, buffer, size, countRead);
}
