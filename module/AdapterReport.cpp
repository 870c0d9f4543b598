// The diagnostic adapter listing: asks every backend what it can tell of its adapters. The USB
// backend opens nothing for it; FTDI devices that are not ours are listed as such.
#include "module/AdapterReport.h"

#include "link/driver/Backend.h"

#include <algorithm>
#include <array>
#include <iomanip>
#include <string>
#include <vector>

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
    std::vector<std::array<std::string, 5>> rows{
        {"backend", "description", "serial number", "reached through", "access"}};
    for (driver::AdapterBackend* backend : driver::InstalledBackends()) {
        for (const driver::ListedAdapter& adapter : backend->Inspect()) {
            std::string access = adapter.foreign ? "not ours" : AccessText(adapter.access);
            if (!adapter.foreign && !adapter.holder.empty()) access += " (" + adapter.holder + ")";
            rows.push_back({backend->Name(), '"' + adapter.description + '"', adapter.serial,
                            adapter.route.empty() ? "-" : adapter.route, access});
        }
    }
    // Each column as wide as its widest entry and two blanks, so that a long description or
    // path never runs into the next column.
    std::array<std::size_t, 5> widths{};
    for (const auto& row : rows)
        for (std::size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size() + 2);
    out << std::left;
    for (const auto& row : rows) {
        for (std::size_t column = 0; column + 1 < row.size(); ++column)
            out << std::setw(int(widths[column])) << row[column];
        out << row.back() << '\n';
    }
    if (rows.size() == 1) out << "(no adapters found)\n";
    return 0;
}

} // namespace varnek
