// The adapter listing as JSON.
#include "cli/AdapterList.h"

#include "link/driver/Backend.h"

#include <QJsonObject>

namespace varnek::cli {
namespace {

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

QJsonArray adapterListJson() {
    QJsonArray adapters;
    for (driver::AdapterBackend* backend : driver::InstalledBackends()) {
        for (const driver::ListedAdapter& adapter : backend->Inspect()) {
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

} // namespace varnek::cli
