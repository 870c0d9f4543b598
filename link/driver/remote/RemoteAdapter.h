// An open remote adapter: the virtual adapter on the conversation with a bench's bridge, with the
// ssh that carries it, which it ends and reaps when it closes.
#pragma once

#include "link/driver/Backend.h"

#include <memory>

namespace varnek::driver {

class BridgeProcess;

// Takes over an ssh whose bridge has accepted the open, and makes the adapter on its
// conversation (openVirtualAdapter).
std::unique_ptr<OpenAdapter> openRemoteAdapter(std::unique_ptr<BridgeProcess> process);

} // namespace varnek::driver
