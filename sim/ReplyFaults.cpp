// Applying the requested faults to a reply.
#include "sim/ReplyFaults.h"

namespace varnek::simulator {

std::vector<std::uint8_t> applyFaults(std::vector<std::uint8_t> reply, const ReplyFaults& faults) {
    if (faults.silent) return {};
    if (faults.negativeAcknowledge && !reply.empty()) reply.front() = 0x15;
    reply.resize(reply.size() > faults.droppedTailBytes ? reply.size() - faults.droppedTailBytes : 0);
    return reply;
}

} // namespace varnek::simulator
