// Taking the variable snapshot apart.
#include "protocol/Snapshot.h"

#include "protocol/Commands.h"

#include <algorithm>

namespace varnek {

// Tests the length before any byte is indexed, then the acknowledge, and splits the rest into two
// arrays.
std::optional<Snapshot> decodeSnapshot(std::span<const std::uint8_t> reply) {
    if (reply.size() != static_cast<std::size_t>(kSnapshotLength)) return std::nullopt;
    if (reply[SnapshotIndex::acknowledge] != kAcknowledge) return std::nullopt;
    Snapshot snapshot;
    std::copy_n(reply.begin() + 1, snapshot.bytes.size(), snapshot.bytes.begin());
    // Bytes 1 to 7 went above; these are bytes 8 to 49, the reply's last.
    std::copy_n(reply.begin() + SnapshotIndex::firstVariable, kVariableCount, snapshot.variables.begin());
    return snapshot;
}

} // namespace varnek
