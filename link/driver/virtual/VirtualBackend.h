// The virtual adapter backend: adapters that are Unix sockets in the adapter directory, with
// a module simulator at the far end (byte protocol in docs/virtual-bus.md).
#pragma once

#include "link/driver/Backend.h"

#include <mutex>

namespace varnek::driver {

// An adapter as a listing found it, with the socket that answered for it.
struct ListedSocket {
    ListedAdapter adapter;
    std::string path;
};

class VirtualBackend final : public AdapterBackend {
public:
    const char* Name() const override { return "virtual"; }
    std::vector<ListedAdapter> List() override;
    // Opens an adapter of the last listing; one that was not listed then is not opened.
    std::unique_ptr<OpenAdapter> Open(const std::string& serial) override;

private:
    std::mutex mutex_; // guards listed_
    std::vector<ListedSocket> listed_;
};

} // namespace varnek::driver
