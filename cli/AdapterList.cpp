// The adapter listing: `varnek list`, as a table, as JSON, or as the serial numbers alone.
#include "cli/AdapterList.h"

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "link/driver/Backend.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "module/AdapterReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

namespace varnek::cli {
namespace {

// The foreign flag is tested before the access state, so a foreign adapter that is also busy reads
// "not ours" and its state is not told.
QString accessName(const driver::ListedAdapter& adapter) {
    if (adapter.foreign) return QStringLiteral("not ours");
    switch (adapter.access) {
    case driver::Access::Free:
        return QStringLiteral("free");
    case driver::Access::Busy:
        return QStringLiteral("busy");
    case driver::Access::NoPermission:
        return QStringLiteral("no permission");
    case driver::Access::Gone:
        return QStringLiteral("gone");
    }
    return {};
}

} // namespace

// Adapters keep the order of the installed backends, and foreign ones stay in the array, marked by
// their access text, whereas --serials leaves them out. With no adapters the array is empty.
QJsonArray adapterListJson() {
    QJsonArray adapters;
    for (driver::AdapterBackend* backend : driver::InstalledBackends()) {
        for (const driver::ListedAdapter& adapter : backend->Inspect()) {
            // Every key is present even when its text is empty. QJsonObject sorts its keys, so
            // "access" is written first whatever the order here.
            adapters.append(QJsonObject{
                {QStringLiteral("backend"), QString::fromUtf8(backend->Name())},
                {QStringLiteral("description"), QString::fromStdString(adapter.description)},
                {QStringLiteral("serial"), QString::fromStdString(adapter.serial)},
                {QStringLiteral("reached_through"), QString::fromStdString(adapter.route)},
                {QStringLiteral("access"), accessName(adapter)},
                {QStringLiteral("holder"), QString::fromStdString(adapter.holder)},
            });
        }
    }
    return adapters;
}

ExitStatus runList(const Invocation& invocation, Console& console) {
    if (!invocation.arguments.isEmpty())
        throw Failure(ExitStatus::Usage, QStringLiteral("list takes no arguments"));
    // Tested before json, so with both flags set only the serial numbers are printed.
    if (invocation.serials) {
        // What --adapter accepts: our adapters, listed without opening any.
        for (driver::AdapterBackend* backend : driver::InstalledBackends())
            for (const driver::ListedAdapter& adapter : backend->List())
                if (adapter.description == driver::ourProduct && !adapter.serial.empty())
                    console.out << QString::fromStdString(adapter.serial) << '\n';
        return ExitStatus::Done;
    }
    // Compact output has no line breaks of its own, so the whole array is one line.
    if (invocation.json) {
        console.out << QJsonDocument(adapterListJson()).toJson(QJsonDocument::Compact) << '\n';
        return ExitStatus::Done;
    }
    // The report is gathered in memory because it is written to a standard stream, and is then
    // converted from UTF-8 for the console.
    std::ostringstream report;
    const int status = WriteAdapterReport(report);
    console.out << QString::fromStdString(report.str());
    // The cast is unchecked: the report's int must be numbered as ExitStatus is.
    return ExitStatus(status);
}

} // namespace varnek::cli
