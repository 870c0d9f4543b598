// The per-user adapter directory where virtual adapters live as Unix sockets, and the
// checks that keep other users' directories, sockets and processes out.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace varnek::driver {

// $XDG_RUNTIME_DIR/varnek-rs485 or /tmp/varnek-rs485-<uid>.
std::string AdapterDirectoryPath();
// Creates the directory with mode 0700 when it is missing; the path when it is ours and
// not writable by others, nothing otherwise.
std::optional<std::string> TrustedAdapterDirectory();
// The sockets in the directory that belong to this user, sorted by name.
std::vector<std::string> AdapterSocketPaths();
// A connected, non-blocking socket to the adapter at this path whose peer runs under our
// user id; -1 otherwise.
int ConnectToAdapter(const std::string& path);

} // namespace varnek::driver
