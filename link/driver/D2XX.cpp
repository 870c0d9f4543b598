// The D2XX-shaped calls: the device list and opening go to the driver's backends, every call
// on a handle to the adapter it was opened on; the last-error code is kept per calling thread.
#include "link/driver/D2XX.h"

#include "link/driver/Backend.h"
#include "link/driver/DefaultDriver.h"

#include <mutex>

namespace varnek::driver {
namespace {

// Forwards the FT_ calls to one process-wide DefaultDriver. Listing and opening go through
// DriverWithBackends, which puts the program's own backends in place on first use; a call on a
// handle looks its adapter up with Find. A handle that is not open is refused: the yes/no calls
// answer no and set the last-error code, the FT_STATUS calls answer FT_INVALID_HANDLE.
thread_local std::uint32_t lastError = ERROR_SUCCESS;

// Built on the first call, which C++ makes thread-safe for a local static. It chooses no backends,
// so InstallBackends can reach the driver before that choice is made.
DefaultDriver& TheDriver() {
    static DefaultDriver driver;
    return driver;
}

// Threads that arrive together on first use wait in call_once until the list is set, so none sees
// it empty. Backends installed earlier are kept, because only an empty list is filled.
DefaultDriver& DriverWithBackends() {
    DefaultDriver& driver = TheDriver();
    static std::once_flag programBackendsChosen;
    std::call_once(programBackendsChosen, [&driver] {
        if (driver.Backends().empty()) driver.SetBackends(ProgramBackends());
    });
    return driver;
}

bool RefuseHandle() {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

} // namespace

void SetLastError(std::uint32_t code) {
    lastError = code;
}

// Uses TheDriver so that installing before the first listing does not set up the program's own
// backends first. The result is then empty, and passing that empty list back later installs
// ProgramBackends.
std::vector<AdapterBackend*> InstallBackends(std::vector<AdapterBackend*> backends) {
    DefaultDriver& driver = TheDriver();
    std::vector<AdapterBackend*> before = driver.Backends();
    driver.SetBackends(backends.empty() ? ProgramBackends() : std::move(backends));
    return before;
}

std::vector<AdapterBackend*> InstalledBackends() {
    return DriverWithBackends().Backends();
}

} // namespace varnek::driver

using varnek::driver::DriverWithBackends;
using varnek::driver::RefuseHandle;
using varnek::driver::TheDriver;

// The handle plays no part: ask on the same thread whose call answered no, before another call
// there replaces the code.
std::uint32_t FT_W32_GetLastError(FT_HANDLE) {
    return varnek::driver::lastError;
}

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
    return DriverWithBackends().ListDevices(arg1, arg2, flags);
}

FT_HANDLE FT_W32_CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode, void*,
                            std::uint32_t creation, std::uint32_t flags, void*) {
    return DriverWithBackends().CreateFile(name, access, shareMode, creation, flags);
}

// The calls on a handle can use TheDriver directly, since a handle only exists after
// FT_W32_CreateFile has been through DriverWithBackends.
bool FT_W32_CloseHandle(FT_HANDLE handle) {
    return TheDriver().CloseHandle(handle);
}

bool FT_W32_ReadFile(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                     OVERLAPPED* overlapped) {
    // The local shared pointer keeps the adapter object alive until the call returns, even if
    // another thread closes the handle meanwhile and drops it from the driver's map.
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->Read(buffer, count, countRead, overlapped) : RefuseHandle();
}

bool FT_W32_WriteFile(FT_HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                      OVERLAPPED* overlapped) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->Write(buffer, count, countWritten, overlapped) : RefuseHandle();
}

bool FT_W32_GetOverlappedResult(FT_HANDLE handle, OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->GetOverlappedResult(overlapped, count, wait) : RefuseHandle();
}

bool FT_W32_CancelIo(FT_HANDLE handle) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->CancelIo() : RefuseHandle();
}

bool FT_W32_GetCommState(FT_HANDLE handle, FTDCB* state) {
    auto adapter = TheDriver().Find(handle);
    // A null record is refused just like an unknown handle, with ERROR_INVALID_HANDLE.
    return adapter && state != nullptr ? adapter->GetCommState(state) : RefuseHandle();
}

bool FT_W32_SetCommState(FT_HANDLE handle, FTDCB* state) {
    auto adapter = TheDriver().Find(handle);
    return adapter && state != nullptr ? adapter->SetCommState(*state) : RefuseHandle();
}

bool FT_W32_SetCommTimeouts(FT_HANDLE handle, FTTIMEOUTS* timeouts) {
    auto adapter = TheDriver().Find(handle);
    return adapter && timeouts != nullptr ? adapter->SetCommTimeouts(*timeouts) : RefuseHandle();
}

FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize, std::uint32_t outTransferSize) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->SetUSBParameters(inTransferSize, outTransferSize) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->SetLatencyTimer(milliseconds) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->SetBaudRate(baudRate) : FT_INVALID_HANDLE;
}

FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                    std::uint8_t parity) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->SetDataCharacteristics(wordLength, stopBits, parity) : FT_INVALID_HANDLE;
}

FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask) {
    auto adapter = TheDriver().Find(handle);
    return adapter ? adapter->Purge(mask) : FT_INVALID_HANDLE;
}

FT_STATUS FT_EE_UASize(FT_HANDLE handle, std::uint32_t* size) {
    auto adapter = TheDriver().Find(handle);
    // The handle is checked before the pointer, so a closed handle with a null size answers
    // FT_INVALID_HANDLE, not FT_INVALID_PARAMETER.
    if (!adapter) return FT_INVALID_HANDLE;
    return size != nullptr ? adapter->EEUASize(size) : FT_INVALID_PARAMETER;
}

FT_STATUS FT_EE_UARead(FT_HANDLE handle, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) {
    auto adapter = TheDriver().Find(handle);
    if (!adapter) return FT_INVALID_HANDLE;
    return buffer != nullptr && countRead != nullptr ? adapter->EEUARead(buffer, size, countRead)
                                                     : FT_INVALID_PARAMETER;
}
