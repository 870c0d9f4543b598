// An adapter reached through the kernel's USB serial driver (ftdi_sio) and its tty node. The
// line is set with termios2 (any baud rate, mark and space parity), every change waits until
// the chip's transmitter is empty, and one reader thread polls the node.
#pragma once

#include "link/driver/Backend.h"
#include "link/driver/tty/TtySystem.h"

namespace varnek::driver {

// Opens the node for this program alone: refused when another program holds it (a lock,
// exclusive use, or open in a process we can see; access Busy), when this user may not open it
// (NoPermission), or when it is gone or no serial line (Gone); access is Free when it opened.
std::unique_ptr<OpenAdapter> openTtyAdapter(TtySystem& system, const std::string& ttyPath, Access& access);

} // namespace varnek::driver
