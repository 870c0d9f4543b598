// The driver layer's view of the per-user adapter folder (virtualbus/AdapterFolder.h): the
// same rules, with what was passed over told to the driver's log.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <optional>
#include <string>
#include <vector>

namespace varnek::driver {

// Creates the folder with mode 0700 when it is missing; the path when it is ours and not
// writable by others, nothing otherwise.
std::optional<std::string> TrustedAdapterDirectory();
// The sockets in the user's own adapter folder (TrustedAdapterDirectory) that belong to this
// user, sorted by name; what was passed over goes to the driver's log
// (virtualbus::socketPathsInFolder does the same for any folder and returns the reasons).
std::vector<std::string> AdapterSocketPaths();
// A connected, non-blocking socket to the adapter at this path whose peer runs under our
// user id; an invalid descriptor otherwise.
virtualbus::FileDescriptor ConnectToAdapter(const std::string& path);

} // namespace varnek::driver
