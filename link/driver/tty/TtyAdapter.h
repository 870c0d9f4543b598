// An adapter reached through the kernel's USB serial driver (ftdi_sio) and its tty node. The
// line is set with termios2 (any baud rate, mark and space parity), every change waits until
// the chip's transmitter is empty, and one reader thread polls the node.
#pragma once

#include "link/driver/Backend.h"
#include "link/driver/tty/TtySystem.h"

namespace varnek::driver {

// Why an open of a tty failed.
enum class TtyRefusal { None, Busy, NoPermission, Gone };

// Opens the node for this program alone: refused (with the reason) when another program holds
// it (a lock, exclusive use, or open in a process we can see), when this user may not open it,
// or when it is gone.
std::unique_ptr<OpenAdapter> openTtyAdapter(TtySystem& system, const std::string& ttyPath,
                                            TtyRefusal& refusal);

} // namespace varnek::driver
