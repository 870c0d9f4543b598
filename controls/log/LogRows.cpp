// Wrapped-row bookkeeping of the log: one first-row entry per line and a running total.
#include "controls/log/LogRows.h"

#include <algorithm>
#include <iterator>

// Rounds up: 81 characters in 40 columns give (81 + 39) / 40 = 3 rows. The columns must be at
// least 1, which rebuild ensures for its own calls.
qsizetype LogRows::rowsFor(qsizetype length, qsizetype columns) {
    return length <= 0 ? 1 : (length + columns - 1) / columns;
}

qsizetype LogRows::rowsOf(qsizetype line) const {
    const size_t next = size_t(line + 1);
    return (next < firstRows_.size() ? firstRows_[next] : rowCount_) - firstRows_[size_t(line)];
}

qsizetype LogRows::lineOfRow(qsizetype row) const {
    const auto after = std::upper_bound(firstRows_.begin(), firstRows_.end(), row);
    return std::max<qsizetype>(0, std::distance(firstRows_.begin(), after) - 1);
}

void LogRows::rebuild(const LogLines& lines, qsizetype columns) {
    columns_ = std::max<qsizetype>(1, columns);
    firstRows_.clear();
    rowCount_ = 0;
    update(lines, 0);
}

void LogRows::update(const LogLines& lines, qsizetype firstChangedLine) {
    const size_t keep = size_t(std::clamp<qsizetype>(firstChangedLine, 0, qsizetype(firstRows_.size())));
    rowCount_ = keep < firstRows_.size() ? firstRows_[keep] : rowCount_;
    if (keep == 0) rowCount_ = 0;
    firstRows_.resize(keep);
    for (qsizetype line = qsizetype(keep); line < lines.lineCount(); ++line) {
        firstRows_.push_back(rowCount_);
        rowCount_ += rowsFor(lines.lineLength(line), columns_);
    }
}

qsizetype LogRows::rowStart(const LogLines& lines, qsizetype row) const {
    const qsizetype line = lineOfRow(row);
    return lines.lineStart(line) + (row - firstRowOf(line)) * columns_;
}

qsizetype LogRows::rowEnd(const LogLines& lines, qsizetype row) const {
    const qsizetype line = lineOfRow(row);
    return std::min(lines.lineEnd(line), rowStart(lines, row) + columns_);
}

LogRowPlace LogRows::placeOf(const LogLines& lines, qsizetype position) const {
    const qsizetype line = lines.lineAt(position);
    const qsizetype offset = std::min(position, lines.lineEnd(line)) - lines.lineStart(line);
    // With 40 columns and a line of 80, offset 40 becomes row 1, column 0, while offset 80 is held
    // in row 1 at column 40 instead of opening a third row.
    const qsizetype rowInLine = std::min(offset / columns_, rowsOf(line) - 1);
    return {firstRowOf(line) + rowInLine, offset - rowInLine * columns_};
}

qsizetype LogRows::positionAt(const LogLines& lines, qsizetype row, qsizetype column) const {
    // The clamp needs at least one row, which exists once rebuild has run because a text has at
    // least one line.
    row = std::clamp<qsizetype>(row, 0, rowCount_ - 1);
    const qsizetype start = rowStart(lines, row);
    return std::clamp<qsizetype>(start + column, start, rowEnd(lines, row));
}
