// The virtual adapter backend: adapters that are Unix sockets in the adapter directory, with
// a module simulator at the far end (byte protocol in docs/virtual-bus.md).
#pragma once

#include "link/driver/Backend.h"

namespace varnek::driver {

class VirtualAdapterBackend final : public AdapterBackend {
public:
    const char* Name() const override { return "virtual"; }
    std::vector<ListedAdapter> List() override;
    std::unique_ptr<OpenAdapter> Open(const std::string& serial) override;
};

} // namespace varnek::driver
