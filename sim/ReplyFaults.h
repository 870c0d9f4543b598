// Faults that the simulator can put into the module's replies on demand, so that the
// program's handling of a misbehaving module can be tried and tested.
#pragma once

#include <cstdint>
#include <vector>

namespace varnek::simulator {

struct ReplyFaults {
    bool negativeAcknowledge = false;   // every reply's first byte becomes 0x15
    bool silent = false;                // no reply at all
    std::uint32_t droppedTailBytes = 0; // the last N bytes of every reply are left off
};

// The reply as it goes on the bus once the faults have been applied.
std::vector<std::uint8_t> applyFaults(std::vector<std::uint8_t> reply, const ReplyFaults& faults);

} // namespace varnek::simulator
