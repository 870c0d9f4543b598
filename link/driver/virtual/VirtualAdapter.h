// An open virtual adapter on a socket that the far end has accepted (docs/virtual-bus.md).
#pragma once

#include "link/driver/Backend.h"
#include "virtualbus/FileDescriptor.h"

#include <memory>

namespace varnek::driver {

// Takes over the accepted socket and an eventfd that wakes the adapter's I/O thread; sends the
// line a fresh adapter starts with (9600 baud, 8 data bits, one stop bit, no parity).
std::unique_ptr<OpenAdapter> openVirtualAdapter(virtualbus::FileDescriptor socket,
                                                virtualbus::FileDescriptor wake);

} // namespace varnek::driver
