// The default driver: joins the backends' adapters into one list and routes each handle's
// calls to the adapter it was opened on.
#include "link/driver/DefaultDriver.h"

#include <algorithm>
#include <cstring>

namespace varnek::driver {

DefaultDriver::DefaultDriver(std::vector<std::unique_ptr<AdapterBackend>> backends)
    : backends_(std::move(backends)) {}

std::vector<DefaultDriver::Listed> DefaultDriver::ListAll() {
    std::vector<Listed> all;
    for (auto& backend : backends_) {
        for (auto& adapter : backend->List()) {
            all.push_back({std::move(adapter), backend.get()});
        }
    }
    return all;
}

std::vector<DefaultDriver::Listed> DefaultDriver::LastList() {
    std::lock_guard lock(listMutex_);
    if (!lastList_) lastList_ = ListAll();
    return *lastList_;
}

FT_STATUS DefaultDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
    // Counting takes a fresh list; the questions by index that follow it, and an open, use
    // that list, so a scan lists each backend once however many questions it asks.
    if (flags == FT_LIST_NUMBER_ONLY) {
        if (arg1 == nullptr) return FT_INVALID_PARAMETER;
        auto all = ListAll();
        *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(all.size());
        std::lock_guard lock(listMutex_);
        lastList_ = std::move(all);
        return FT_OK;
    }
    const bool byDescription = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
    const bool bySerial = flags == (FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
    if ((!byDescription && !bySerial) || arg2 == nullptr) return FT_INVALID_PARAMETER;
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    const auto all = LastList();
    if (index >= all.size()) return FT_DEVICE_NOT_FOUND;
    const std::string& text = byDescription ? all[index].adapter.description : all[index].adapter.serial;
    const std::size_t length = std::min<std::size_t>(text.size(), FT_LIST_TEXT_SIZE - 1);
    auto* buffer = static_cast<char*>(arg2);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return FT_OK;
}

FT_HANDLE DefaultDriver::CreateFile(const char* name, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t flags) {
    if (name == nullptr || (flags & FT_OPEN_BY_SERIAL_NUMBER) == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string serial(name);
    const auto isWanted = [&](const Listed& listed) { return listed.adapter.serial == serial; };
    auto all = LastList();
    // An adapter attached since the last count, or a caller that opens without counting.
    if (std::none_of(all.begin(), all.end(), isWanted)) all = ListAll();
    for (const auto& listed : all) {
        if (!isWanted(listed)) continue;
        std::unique_ptr<OpenAdapter> adapter = listed.backend->Open(listed.adapter.serial);
        if (!adapter) break;
        std::lock_guard lock(handlesMutex_);
        const std::uintptr_t handle = nextHandle_++;
        handles_.emplace(handle, std::move(adapter));
        return reinterpret_cast<FT_HANDLE>(handle);
    }
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return INVALID_HANDLE_VALUE;
}

std::shared_ptr<OpenAdapter> DefaultDriver::Find(FT_HANDLE handle) {
    std::lock_guard lock(handlesMutex_);
    auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == handles_.end() ? nullptr : found->second;
}

bool DefaultDriver::RefuseHandle() {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
}

bool DefaultDriver::CloseHandle(FT_HANDLE handle) {
    std::shared_ptr<OpenAdapter> adapter;
    {
        std::lock_guard lock(handlesMutex_);
        auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == handles_.end()) return RefuseHandle();
        adapter = std::move(found->second);
        handles_.erase(found);
    }
    adapter->Close();
    return true;
}

bool DefaultDriver::ReadFile(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                             OVERLAPPED* overlapped) {
    auto adapter = Find(handle);
    return adapter ? adapter->Read(buffer, count, countRead, overlapped) : RefuseHandle();
}

bool DefaultDriver::WriteFile(FT_HANDLE handle, const void* buffer, std::uint32_t count,
                              std::uint32_t* countWritten, OVERLAPPED* overlapped) {
    auto adapter = Find(handle);
    return adapter ? adapter->Write(buffer, count, countWritten, overlapped) : RefuseHandle();
}

bool DefaultDriver::GetOverlappedResult(FT_HANDLE handle, OVERLAPPED* overlapped, std::uint32_t* count,
                                        bool wait) {
    auto adapter = Find(handle);
    return adapter ? adapter->GetOverlappedResult(overlapped, count, wait) : RefuseHandle();
}

bool DefaultDriver::CancelIo(FT_HANDLE handle) {
    auto adapter = Find(handle);
    return adapter ? adapter->CancelIo() : RefuseHandle();
}

bool DefaultDriver::GetCommState(FT_HANDLE handle, FTDCB* state) {
    auto adapter = Find(handle);
    return adapter && state != nullptr ? adapter->GetCommState(state) : RefuseHandle();
}

bool DefaultDriver::SetCommState(FT_HANDLE handle, const FTDCB* state) {
    auto adapter = Find(handle);
    return adapter && state != nullptr ? adapter->SetCommState(*state) : RefuseHandle();
}

bool DefaultDriver::SetCommTimeouts(FT_HANDLE handle, const FTTIMEOUTS* timeouts) {
    auto adapter = Find(handle);
    return adapter && timeouts != nullptr ? adapter->SetCommTimeouts(*timeouts) : RefuseHandle();
}

FT_STATUS DefaultDriver::SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize,
                                          std::uint32_t outTransferSize) {
    auto adapter = Find(handle);
    return adapter ? adapter->SetUSBParameters(inTransferSize, outTransferSize) : FT_INVALID_HANDLE;
}

FT_STATUS DefaultDriver::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) {
    auto adapter = Find(handle);
    return adapter ? adapter->SetLatencyTimer(milliseconds) : FT_INVALID_HANDLE;
}

FT_STATUS DefaultDriver::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) {
    auto adapter = Find(handle);
    return adapter ? adapter->SetBaudRate(baudRate) : FT_INVALID_HANDLE;
}

FT_STATUS DefaultDriver::SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength,
                                                std::uint8_t stopBits, std::uint8_t parity) {
    auto adapter = Find(handle);
    return adapter ? adapter->SetDataCharacteristics(wordLength, stopBits, parity) : FT_INVALID_HANDLE;
}

FT_STATUS DefaultDriver::Purge(FT_HANDLE handle, std::uint32_t mask) {
    auto adapter = Find(handle);
    return adapter ? adapter->Purge(mask) : FT_INVALID_HANDLE;
}

FT_STATUS DefaultDriver::EEUASize(FT_HANDLE handle, std::uint32_t* size) {
    auto adapter = Find(handle);
    if (!adapter) return FT_INVALID_HANDLE;
    return size != nullptr ? adapter->EEUASize(size) : FT_INVALID_PARAMETER;
}

FT_STATUS DefaultDriver::EEUARead(FT_HANDLE handle, std::uint8_t* buffer, std::uint32_t size,
                                  std::uint32_t* countRead) {
    auto adapter = Find(handle);
    if (!adapter) return FT_INVALID_HANDLE;
    return buffer != nullptr && countRead != nullptr ? adapter->EEUARead(buffer, size, countRead)
                                                     : FT_INVALID_PARAMETER;
}

} // namespace varnek::driver
