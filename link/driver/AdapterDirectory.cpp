// Finding and connecting to virtual adapters, trusting only what belongs to the user.
#include "link/driver/AdapterDirectory.h"

#include "link/driver/DriverLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace varnek::driver {

// Only builds the path and touches nothing on disk. An XDG_RUNTIME_DIR that is set but empty
// counts as unset; otherwise the result would start at the file system root.
std::string AdapterDirectoryPath() {
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    if (runtimeDirectory != nullptr && runtimeDirectory[0] != '\0') {
        return std::string(runtimeDirectory) + "/varnek-rs485";
    }
    // The user id keeps users apart in the shared /tmp: uid 1000 gets /tmp/varnek-rs485-1000.
    return "/tmp/varnek-rs485-" + std::to_string(getuid());
}

std::optional<std::string> TrustedAdapterDirectory() {
    const std::string path = AdapterDirectoryPath();
    // Mode 0700 applies only to a folder made here. EEXIST says nothing about what already has
    // that name, so the checks below judge it.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        qCDebug(lcDriver) << "virtual: passed over the folder" << path.c_str() << "(cannot be made)";
        return std::nullopt;
    }
    struct stat status {};
    // lstat does not follow a symbolic link, so a link fails the S_ISDIR test even when it points
    // to a folder of this user.
    if (lstat(path.c_str(), &status) != 0) return std::nullopt;
    if (!S_ISDIR(status.st_mode) || status.st_uid != getuid()) {
        qCDebug(lcDriver) << "virtual: passed over the folder" << path.c_str()
                          << "(not a folder of this user)";
        return std::nullopt;
    }
    // Mode 0755 passes; 0775 is refused for its group write bit.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        qCDebug(lcDriver) << "virtual: passed over the folder" << path.c_str() << "(others may write to it)";
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> AdapterSocketPaths() {
    std::vector<std::string> paths;
    const auto directory = TrustedAdapterDirectory();
    if (!directory) return paths;
    DIR* listing = opendir(directory->c_str());
    if (listing == nullptr) return paths;
    static constexpr std::string_view suffix = ".sock";
    while (const dirent* entry = readdir(listing)) {
        const std::string_view name(entry->d_name);
        // Something must precede the suffix: "a.sock" is kept, ".sock" alone is skipped.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        std::string path = *directory + "/" + std::string(name);
        struct stat status {};
        if (lstat(path.c_str(), &status) != 0) continue;
        if (!S_ISSOCK(status.st_mode) || status.st_uid != getuid()) {
            qCDebug(lcDriver) << "virtual: passed over" << path.c_str() << "(not a socket of this user)";
            continue;
        }
        paths.push_back(std::move(path));
    }
    closedir(listing);
    // readdir promises no order; sorting gives the same sockets the same positions on every call.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Returns a connected, non-blocking descriptor that the caller must close, or -1 with nothing left
// open.
int ConnectToAdapter(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, because the copy below needs one more byte for the terminating
    // null.
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socketFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socketFd < 0) return -1;
    if (connect(socketFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        close(socketFd);
        return -1;
    }
    ucred peer{};
    socklen_t length = sizeof(peer);
    // Checks the user of the process listening on the socket, which the file's owner alone does
    // not show.
    if (getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid()) {
        qCDebug(lcDriver) << "virtual: passed over" << path.c_str() << "(served by another user)";
        close(socketFd);
        return -1;
    }
    return socketFd;
}

} // namespace varnek::driver
