// Finding and connecting to virtual adapters, trusting only what belongs to the user; the
// rules are the virtual bus's own, the reasons for passing something over go to the log.
#include "link/driver/virtual/AdapterDirectory.h"

#include "link/driver/DriverLog.h"
#include "virtualbus/AdapterFolder.h"

namespace varnek::driver {

std::optional<std::string> TrustedAdapterDirectory() {
    std::string path = virtualbus::adapterFolderPath();
    if (const std::string refusal = virtualbus::prepareAdapterFolder(path); !refusal.empty()) {
        qCDebug(lcDriver) << "virtual: passed over" << refusal.c_str();
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> AdapterSocketPaths() {
    const auto directory = TrustedAdapterDirectory();
    if (!directory) return {};
    std::vector<std::string> passedOver;
    std::vector<std::string> paths = virtualbus::socketPathsInFolder(*directory, passedOver);
    for (const auto& reason : passedOver)
        qCDebug(lcDriver) << "virtual: passed over" << reason.c_str();
    return paths;
}

virtualbus::FileDescriptor ConnectToAdapter(const std::string& path) {
    virtualbus::FileDescriptor socket = virtualbus::connectToAdapter(path);
    if (!socket.valid())
        qCDebug(lcDriver) << "virtual: passed over" << path.c_str() << "(no answer of this user)";
    return socket;
}

} // namespace varnek::driver
