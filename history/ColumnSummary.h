// What one pixel column of the page "Verlauf" shows: for each of the 24 digital traces
// whether it was high, low or both (an edge) within the column's time span, and the status
// byte. Summing up the snapshots column by column keeps the drawing's cost at one pass over
// the snapshots in view plus one step per column, however many snapshots fall in a column.
#pragma once

#include "history/HistoryStore.h"

#include <cstdint>
#include <vector>

namespace varnek::history {

// The 24 traces as one word: bits 23..16 the outputs 7..0 (Oi), 15..8 the inputs 7..0
// (Ii), 7..0 the external inputs 7..0 (Ie). Trace row r (0 = OUT7) is bit 23 - r.
inline constexpr int kTraceCount = 24;
inline constexpr std::uint32_t kAllTraces = 0xFFFFFF;
inline std::uint32_t traceBits(const SnapshotBytes& values) {
    return std::uint32_t{values[SnapshotIndex::outputs]} << 16 |
           std::uint32_t{values[SnapshotIndex::inputs]} << 8 | values[SnapshotIndex::externalInputs];
}

struct Column {
    bool hasData = false;       // some snapshot's values hold within the column
    std::uint32_t high = 0;     // traces that were 1 somewhere in the column
    std::uint32_t low = 0;      // traces that were 0 somewhere in the column
    std::uint8_t status = 0;    // ST as the column begins
    bool statusChanged = false; // ST took another value within the column
};

// Columns of microsecondsPerColumn each from `start`. A snapshot's values hold from its time
// up to the next snapshot, unless that one comes after a gap; the newest one holds at its
// own time only.
std::vector<Column> summarizeColumns(const ModuleHistory& history, std::int64_t start,
                                     double microsecondsPerColumn, int columns);

} // namespace varnek::history
