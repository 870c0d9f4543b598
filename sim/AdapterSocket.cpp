// Claiming, replacing and removing the adapter's socket name.
#include "sim/AdapterSocket.h"

#include "virtualbus/AdapterFolder.h"
#include "virtualbus/VirtualBusWire.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace varnek::simulator {

namespace {

// What is found at the socket's name before we claim it.
enum class Occupant { Nobody, DeadSimulator, LiveSimulator, SomethingElse };

Occupant probe(const std::filesystem::path& path, const sockaddr_un& address) {
    struct stat status {};
    // Not following links matters here: a symbolic link at the name counts as SomethingElse, even
    // if it points to a socket, and is left in place.
    if (::lstat(path.c_str(), &status) != 0) return Occupant::Nobody;
    if (!S_ISSOCK(status.st_mode)) return Occupant::SomethingElse;
    FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe.valid()) return Occupant::SomethingElse;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return Occupant::LiveSimulator;
    // A refused connection means the socket file has outlived its listener; ENOENT means the name
    // went away after lstat. Any other error, such as EACCES, counts as live, so the name is not
    // unlinked on a doubtful answer.
    return errno == ECONNREFUSED || errno == ENOENT ? Occupant::DeadSimulator : Occupant::LiveSimulator;
}

} // namespace

std::string AdapterSocket::listen(const std::filesystem::path& directory, const std::string& serialNumber) {
    if (!virtualbus::isValidSerialNumber(serialNumber))
        return "invalid serial number \"" + serialNumber + "\": use 1 to 49 of A-Z a-z 0-9 - _";
    const std::filesystem::path path = directory / (serialNumber + ".sock");
    sockaddr_un address{};
    if (!virtualbus::makeSocketAddress(path.native(), address))
        return "the socket path " + path.string() + " is too long";

    // This has to come before bind, which fails with EADDRINUSE on an existing name even when
    // nobody listens there.
    switch (probe(path, address)) {
    case Occupant::Nobody:
        break;
    case Occupant::DeadSimulator:
        ::unlink(path.c_str());
        break;
    case Occupant::LiveSimulator:
        return "a simulator with serial number " + serialNumber + " is already running (" + path.string() +
               ")";
    case Occupant::SomethingElse:
        return path.string() + " exists and is not a simulator's socket";
    }

    FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.valid()) return std::string("cannot create a socket: ") + std::strerror(errno);
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return "cannot bind " + path.string() + ": " + std::strerror(errno);
    // The inode of the file bind just created lets remove() tell this socket from a later one
    // under the same name.
    struct stat status {};
    ::lstat(path.c_str(), &status);
    // The name is unlinked here on failure because remove() does nothing until socket_ is set.
    if (::listen(socket.get(), 16) != 0) {
        ::unlink(path.c_str());
        return "cannot listen on " + path.string() + ": " + std::strerror(errno);
    }
    socket_ = std::move(socket);
    path_ = path;
    inode_ = status.st_ino;
    return {};
}

void AdapterSocket::remove() {
    // Makes repeated calls harmless: the destructor calls this again after an explicit remove().
    if (!socket_.valid()) return;
    socket_.reset();
    struct stat status {};
    // A different inode means the name has been claimed anew, so it stays.
    if (::lstat(path_.c_str(), &status) == 0 && status.st_ino == inode_) ::unlink(path_.c_str());
}

} // namespace varnek::simulator
