// The driver behind the FT_ calls: one device list over the installed backends, and handles
// that remember the backend adapter they were opened on.
#pragma once

#include "link/driver/Backend.h"

#include <map>
#include <mutex>
#include <optional>

namespace varnek::driver {

class DefaultDriver final {
public:
    // The backends are the program's own until InstallBackends says otherwise.
    void SetBackends(std::vector<AdapterBackend*> backends);
    std::vector<AdapterBackend*> Backends();

    FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags);
    FT_HANDLE CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode,
                         std::uint32_t creation, std::uint32_t flags);
    bool CloseHandle(FT_HANDLE handle);
    // The open adapter behind a handle, or nullptr for a handle that is not open.
    std::shared_ptr<OpenAdapter> Find(FT_HANDLE handle);

private:
    struct Listed {
        ListedAdapter adapter;
        AdapterBackend* backend;
    };
    std::vector<Listed> ListAll();
    // The list the last count took, or a fresh one when nothing has been counted yet.
    std::vector<Listed> LastList();

    std::mutex backendsMutex_; // guards backends_
    std::vector<AdapterBackend*> backends_;
    std::mutex listMutex_; // guards lastList_
    std::optional<std::vector<Listed>> lastList_;
    std::mutex handlesMutex_; // guards handles_ and nextHandle_
    std::map<std::uintptr_t, std::shared_ptr<OpenAdapter>> handles_;
    std::uintptr_t nextHandle_ = 1;
};

} // namespace varnek::driver
