// The diagnostic adapter listing: asks every backend for its adapters and tries to open each.
#include "link/driver/AdapterReport.h"

#include "link/driver/Backend.h"

#include <iomanip>

namespace varnek::driver {
namespace {

// Prints one table row per listed adapter, in backend order, with its access state put into words.
// An adapter listed as Free is settled by its backend's Probe, which by default opens it and
// closes it again; other states are printed as listed.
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
        << "serial number"
        << "access\n";
    for (AdapterBackend* backend : InstalledBackends()) {
        for (const ListedAdapter& adapter : backend->List()) {
            Access access = adapter.access;
            // Opening goes by serial number, so an adapter without one is shown as "gone" without
            // a probe.
            if (access == Access::Free)
                access = adapter.serial.empty() ? Access::Gone : backend->Probe(adapter.serial);
            out << std::setw(9) << backend->Name() << std::setw(24) << ('"' + adapter.description + '"')
                << std::setw(20) << adapter.serial << AccessText(access) << '\n';
            ++count;
        }
    }
    // Finding no adapter is still a successful report: the result stays 0.
    if (count == 0) out << "(no adapters found)\n";
    return 0;
}

} // namespace varnek::driver
