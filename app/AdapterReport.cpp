// The diagnostic adapter listing: asks every backend what it can tell of its adapters. The USB
// backend opens nothing for it; FTDI devices that are not ours are listed as such.
#include "app/AdapterReport.h"

#include "link/driver/Backend.h"

#include <iomanip>

namespace varnek {
namespace {

using driver::Access;

const char* AccessText(Access access) {
    switch (access) {
    case Access::Free:
        return "free";
    case Access::Busy:
        return "busy";
    case Access::NoPermission:
        return "no permission";
    case Access::Gone:
        return "gone";
    }
    return "";
}

} // namespace

int WriteAdapterReport(std::ostream& out) {
    int count = 0;
    out << std::left << std::setw(9) << "backend" << std::setw(24) << "description" << std::setw(20)
        << "serial number" << std::setw(20) << "reached through"
        << "access\n";
    for (driver::AdapterBackend* backend : driver::InstalledBackends()) {
        for (const driver::ListedAdapter& adapter : backend->Inspect()) {
            std::string access = adapter.foreign ? "not ours" : AccessText(adapter.access);
            if (!adapter.foreign && !adapter.holder.empty()) access += " (" + adapter.holder + ")";
            out << std::setw(9) << backend->Name() << std::setw(24) << ('"' + adapter.description + '"')
                << std::setw(20) << adapter.serial << std::setw(20)
                << (adapter.route.empty() ? "-" : adapter.route) << access << '\n';
            ++count;
        }
    }
    if (count == 0) out << "(no adapters found)\n";
    return 0;
}

} // namespace varnek
