// Checking the hosts the user named, and the argument vector that starts ssh towards one.
#include "link/driver/remote/RemoteHosts.h"

#include "virtualbus/AdapterFolder.h"

#include <cstdlib>

namespace varnek::driver {
namespace {

constexpr std::size_t maximumHostLength = 255;

std::string environmentOr(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

// The folder of ssh's shared-connection sockets: beside the adapter folder, mode 0700, so that
// no other user can reach a connection through it. Empty when it cannot be made ours.
std::string controlFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime != nullptr && *runtime != '\0'
                                   ? std::string(runtime) + "/varnek-ssh"
                                   : "/tmp/varnek-ssh-" + std::to_string(virtualbus::ourUserId());
    return virtualbus::prepareAdapterFolder(folder).empty() ? folder : std::string();
}

} // namespace

std::string hostRefusal(std::string_view host) {
    if (host.empty()) return "the host name is empty";
    if (host.front() == '-') return "a host name cannot start with '-'";
    if (host.size() > maximumHostLength) return "the host name is longer than 255 characters";
    for (const char character : host) {
        const auto code = static_cast<unsigned char>(character);
        if (code <= ' ' || code == 0x7F) return "a host name cannot hold blanks or control characters";
    }
    return {};
}

std::vector<std::string> splitHostList(std::string_view list) {
    std::vector<std::string> hosts;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view host = list.substr(0, comma);
        while (!host.empty() && (host.front() == ' ' || host.front() == '\t'))
            host.remove_prefix(1);
        while (!host.empty() && (host.back() == ' ' || host.back() == '\t'))
            host.remove_suffix(1);
        if (!host.empty()) hosts.emplace_back(host);
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return hosts;
}

std::vector<std::string> environmentHosts() {
    const char* list = std::getenv("VARNEK_REMOTE");
    return list != nullptr ? splitHostList(list) : std::vector<std::string>();
}

std::vector<std::string> bridgeCommand(const std::string& host) {
    std::vector<std::string> words{environmentOr("VARNEK_SSH", "ssh"), "-o", "BatchMode=yes", "-o",
                                   "ConnectTimeout=" + std::to_string(sshConnectTimeoutSeconds)};
    // The listing's connection is the master; an open rides on it and needs no new handshake.
    if (const std::string folder = controlFolder(); !folder.empty()) {
        for (const std::string& option : {std::string("ControlMaster=auto"), "ControlPath=" + folder + "/%C",
                                          std::string("ControlPersist=60")}) {
            words.emplace_back("-o");
            words.push_back(option);
        }
    }
    words.emplace_back("-T");
    // After "--" not even a host name that slipped past the check is read as an option.
    words.emplace_back("--");
    words.push_back(host);
    words.push_back(environmentOr("VARNEK_REMOTE_COMMAND", "varnek"));
    words.emplace_back("bridge");
    return words;
}

} // namespace varnek::driver
