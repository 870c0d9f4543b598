// How long a program waits for one module's snapshot, sized from the line: the window's bus
// scan and `varnek scan` ask every address of a range and wait this long at each.
#pragma once

#include <cstdint>

namespace varnek {

// The time the read-variables frame (5 characters) and the module's 50-byte answer take on the
// line at baudRate, rounded up to whole milliseconds, plus the adapter's latency timer and a
// margin for the module's time to begin its answer and the host's scheduling. A baud rate of 0
// counts as 1.
int snapshotWaitMs(std::uint32_t baudRate);

} // namespace varnek
