// The adapter folder's location, creation and checks, and the socket rules in it.
#include "virtualbus/AdapterFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnek::virtualbus {

// The effective user: the one whose id new files and sockets get, so the one to compare with.
uid_t ourUserId() {
    return ::geteuid();
}

std::string adapterFolderPath() {
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    // A variable that is set but empty counts as unset; otherwise the folder would land at the
    // root as /varnek-rs485.
    if (runtimeDirectory != nullptr && runtimeDirectory[0] != '\0')
        return std::string(runtimeDirectory) + "/varnek-rs485";
    // /tmp is shared by all users, so the user id keeps their folders apart: user 1000 gets
    // /tmp/varnek-rs485-1000.
    return "/tmp/varnek-rs485-" + std::to_string(ourUserId());
}

std::string prepareAdapterFolder(const std::string& folder) {
    // An existing entry is no error yet; the checks below decide whether it may be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create the adapter directory " + folder + ": " + std::strerror(errno);
    struct stat status {};
    // lstat does not follow a symbolic link, so a link fails the directory check below even when
    // its target is a suitable directory.
    if (::lstat(folder.c_str(), &status) != 0)
        return "cannot examine the adapter directory " + folder + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode)) return "the adapter directory " + folder + " is not a directory";
    if (status.st_uid != ourUserId()) return "the adapter directory " + folder + " belongs to another user";
    // Only the write bits count: an existing folder with mode 0755 passes, one with 0775 is
    // refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the adapter directory " + folder + " is writable by others";
    return {};
}

std::vector<std::string> socketPathsInFolder(const std::string& folder,
                                             std::vector<std::string>& passedOver) {
    std::vector<std::string> paths;
    DIR* listing = ::opendir(folder.c_str());
    // A folder that cannot be opened, a missing one included, gives an empty list and adds nothing
    // to passedOver.
    if (listing == nullptr) return paths;
    static constexpr std::string_view suffix = ".sock";
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name(entry->d_name);
        // The <= also drops a file named just ".sock", which would leave an empty serial number.
        // Names dropped here are not reported.
        if (name.size() <= suffix.size() || !name.ends_with(suffix)) continue;
        std::string path = folder + "/" + std::string(name);
        struct stat status {};
        // The entry can vanish between readdir and lstat, so a failure here just skips it.
        if (::lstat(path.c_str(), &status) != 0) continue;
        if (!S_ISSOCK(status.st_mode) || status.st_uid != ourUserId()) {
            passedOver.push_back(path + " (not a socket of this user)");
            continue;
        }
        paths.push_back(std::move(path));
    }
    ::closedir(listing);
    // readdir promises no order; sorting makes the result independent of it.
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool makeSocketAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The terminating zero has to fit too, hence >=: with the 108 bytes of sun_path on Linux, the
    // longest path is 107 characters.
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

FileDescriptor listenAt(const std::string& path, int extraFlags, int backlog) {
    sockaddr_un address{};
    if (!makeSocketAddress(path, address)) return {};
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | extraFlags, 0));
    if (!socket.valid()) return {};
    // bind creates the socket file and fails when the path already exists, even as a leftover
    // socket, so the path has to be free before the call.
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.get(), backlog) != 0)
        return {};
    return socket;
}

bool peerIsOurUser(int socket) {
    ucred peer{};
    socklen_t size = sizeof(peer);
    // The kernel supplies these credentials, not the peer's messages. A failed query counts as a
    // foreign peer.
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ourUserId();
}

FileDescriptor connectToAdapter(const std::string& path) {
    sockaddr_un address{};
    if (!makeSocketAddress(path, address)) return {};
    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) return {};
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return {};
    // Credentials exist only once the socket is connected, so this check has to follow connect.
    if (!peerIsOurUser(socket.get())) return {};
    return socket;
}

} // namespace varnek::virtualbus
