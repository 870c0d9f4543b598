// The per-user adapter folder where virtual adapters live as Unix sockets named
// <serial number>.sock, and the rules that keep other users' folders, sockets and processes
// out. The driver layer (the client) and the module simulator (the server) both follow them.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <string>
#include <sys/types.h>
#include <sys/un.h>
#include <vector>

namespace varnek::virtualbus {

// The user both sides compare owners and peers with.
uid_t ourUserId();

// $XDG_RUNTIME_DIR/varnek-rs485 when XDG_RUNTIME_DIR is set, else /tmp/varnek-rs485-<uid>.
std::string adapterFolderPath();

// Creates the folder with mode 0700 when it is missing. Returns an error text, empty when the
// folder may be used: one owned by another user or writable by others is refused.
std::string prepareAdapterFolder(const std::string& folder);

// The sockets in the given folder that belong to this user, sorted by name; what was passed
// over goes to passedOver, one reason a line (the caller decides where to tell it).
std::vector<std::string> socketPathsInFolder(const std::string& folder, std::vector<std::string>& passedOver);

// Fills a Unix socket address for the path; false when the path does not fit.
bool makeSocketAddress(const std::string& path, sockaddr_un& address);

// A stream socket bound and listening at the path (extraFlags such as SOCK_NONBLOCK are added
// to the type); an invalid descriptor when any step fails.
FileDescriptor listenAt(const std::string& path, int extraFlags, int backlog);

// Whether the process at the other end of a connected socket runs under our user id.
bool peerIsOurUser(int socket);

// A connected, non-blocking socket to the adapter at this path whose peer runs under our user
// id; an invalid descriptor otherwise.
FileDescriptor connectToAdapter(const std::string& path);

} // namespace varnek::virtualbus
