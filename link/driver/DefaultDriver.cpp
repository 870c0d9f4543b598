// The driver behind the FT_ calls: joins the backends' adapters into one list and keeps the
// handles of the adapters opened from it.
#include "link/driver/DefaultDriver.h"

#include <algorithm>
#include <cstring>

namespace varnek::driver {

void DefaultDriver::SetBackends(std::vector<AdapterBackend*> backends) {
    {
        std::lock_guard lock(backendsMutex_);
        backends_ = std::move(backends);
    }
    // The last list names the backends it came from: it goes with them.
    std::lock_guard lock(listMutex_);
    lastList_.reset();
}

std::vector<AdapterBackend*> DefaultDriver::Backends() {
    std::lock_guard lock(backendsMutex_);
    return backends_;
}

std::vector<DefaultDriver::Listed> DefaultDriver::ListAll() {
    std::vector<Listed> all;
    for (AdapterBackend* backend : Backends()) {
        for (auto& adapter : backend->List()) {
            all.push_back({std::move(adapter), backend});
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

FT_HANDLE DefaultDriver::CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode,
                                    std::uint32_t creation, std::uint32_t flags) {
    // Every adapter is opened exclusively, for reading and writing, by serial number, for
    // overlapped requests: anything else is a caller's mistake.
    const std::uint32_t required = FT_OPEN_BY_SERIAL_NUMBER | FILE_FLAG_OVERLAPPED;
    if (name == nullptr || (flags & required) != required || access != (GENERIC_READ | GENERIC_WRITE) ||
        shareMode != 0 || creation != OPEN_EXISTING) {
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

bool DefaultDriver::CloseHandle(FT_HANDLE handle) {
    std::shared_ptr<OpenAdapter> adapter;
    {
        std::lock_guard lock(handlesMutex_);
        auto found = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == handles_.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        adapter = std::move(found->second);
        handles_.erase(found);
    }
    adapter->Close();
    return true;
}

} // namespace varnek::driver
