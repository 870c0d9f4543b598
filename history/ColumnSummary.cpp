// Summing up the history's snapshots column by column for the page "Verlauf".
#include "history/ColumnSummary.h"

#include <algorithm>
#include <cmath>

namespace varnek::history {

// Reduces a module's snapshots to one record per pixel column in a single visit. Each snapshot is
// held back until the next arrives, because only then is the end of its span known; mark then
// finds the columns of that span through columnOf and merges bits and status into them. This
// relies on time order: the first status to reach a column stays as its opening one, and a
// different later one only sets the flag.
std::vector<Column> summarizeColumns(const ModuleHistory& history, std::int64_t start,
                                     double microsecondsPerColumn, int columns) {
    std::vector<Column> result(static_cast<std::size_t>(std::max(columns, 0)));
    // The negated comparison also turns away NaN.
    if (history.empty() || columns <= 0 || !(microsecondsPerColumn > 0)) return result;
    const double perMicrosecond = 1.0 / microsecondsPerColumn;
    const auto end = start + static_cast<std::int64_t>(std::ceil(microsecondsPerColumn * columns));
    // Column c spans [columnStart(c), columnStart(c + 1)). Snapshots mostly fall into the
    // column of the one before, so the last column found is tried first.
    auto columnStart = [&](std::int64_t column) {
        return start + static_cast<std::int64_t>(std::ceil(microsecondsPerColumn * double(column)));
    };
    std::int64_t cachedColumn = 0, cachedFrom = start, cachedTo = columnStart(1);
    auto columnOf = [&](std::int64_t time) -> std::int64_t {
        if (time >= cachedFrom && time < cachedTo) return cachedColumn;
        if (time < start) return -1;
        if (time >= end) return columns;
        // The product is an estimate that rounding can put in a neighbouring column, so the loops
        // settle it against columnStart. At 2.5 microseconds per column the columns start at
        // offsets 0, 3 and 5.
        std::int64_t column = static_cast<std::int64_t>(double(time - start) * perMicrosecond);
        while (column > 0 && time < columnStart(column))
            --column;
        while (column + 1 < columns && time >= columnStart(column + 1))
            ++column;
        cachedColumn = column;
        cachedFrom = columnStart(column);
        cachedTo = columnStart(column + 1);
        return column;
    };
    // Marks the columns that [from, to) touches (the column of `from` alone when to == from).
    auto mark = [&](std::int64_t from, std::int64_t to, std::uint32_t bits, std::uint8_t status) {
        // A span begun before start gives -1 here and is cut to column 0.
        const std::int64_t first = std::max<std::int64_t>(columnOf(from), 0);
        // The end is exclusive: with columns of 10, a span from 0 to 10 touches column 0 alone.
        const std::int64_t last =
            std::min<std::int64_t>(to > from ? columnOf(to - 1) : columnOf(from), columns - 1);
        for (std::int64_t c = first; c <= last; ++c) {
            Column& column = result[static_cast<std::size_t>(c)];
            if (!column.hasData) {
                column.hasData = true;
                column.status = status;
            } else if (column.status != status) {
                column.statusChanged = true;
            }
            column.high |= bits;
            // A trace that changes within the column ends up set in both high and low.
            column.low |= ~bits & kAllTraces;
        }
    };

    bool havePrevious = false;
    std::int64_t previousTime = 0;
    std::uint32_t previousBits = 0;
    std::uint8_t previousStatus = 0;
    history.visit(start, end, [&](const Snapshot& snapshot) {
        if (havePrevious)
            mark(previousTime, snapshot.afterGap ? previousTime : snapshot.time, previousBits,
                 previousStatus);
        havePrevious = true;
        previousTime = snapshot.time;
        previousBits = traceBits(snapshot.values);
        previousStatus = snapshot.values[SnapshotIndex::status];
    });
    // The last snapshot visited has no successor to close its span.
    if (havePrevious) mark(previousTime, previousTime, previousBits, previousStatus);
    return result;
}

} // namespace varnek::history
