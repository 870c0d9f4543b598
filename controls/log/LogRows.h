// How the log's lines wrap into rows of a fixed number of columns, and the mapping between rows,
// lines and text positions; all arithmetic, because every character takes one column.
#pragma once

#include "controls/log/LogLines.h"

#include <vector>

// Where a position is shown: a row counted over the whole log and a column within it.
struct LogRowPlace {
    qsizetype row = 0;
    qsizetype column = 0;
};

class LogRows {
public:
    // A line of the given length takes this many rows; an empty line still takes one.
    static qsizetype rowsFor(qsizetype length, qsizetype columns);

    qsizetype columns() const { return columns_; }
    qsizetype rowCount() const { return rowCount_; }
    qsizetype firstRowOf(qsizetype line) const { return firstRows_[size_t(line)]; }
    qsizetype rowsOf(qsizetype line) const;
    qsizetype lineOfRow(qsizetype row) const;

    // Wraps every line again, for a new width.
    void rebuild(const LogLines& lines, qsizetype columns);
    // Brings the rows up to date after the lines from firstChangedLine on changed or were added or
    // removed; appending to the last line therefore costs constant time.
    void update(const LogLines& lines, qsizetype firstChangedLine);

    // Text range [start, end) shown on a row.
    qsizetype rowStart(const LogLines& lines, qsizetype row) const;
    qsizetype rowEnd(const LogLines& lines, qsizetype row) const;

    // A position at the end of a full row is shown at the start of the next row of its line, except at
    // the line's end, which stays behind the line's last character.
    LogRowPlace placeOf(const LogLines& lines, qsizetype position) const;
    // The position nearest to a column on a row; columns past the row's end give the row's end.
    qsizetype positionAt(const LogLines& lines, qsizetype row, qsizetype column) const;

private:
    qsizetype columns_ = 1;
    qsizetype rowCount_ = 0;
    // The first row of every line; a line's row count follows from the next entry or the total.
    std::vector<qsizetype> firstRows_;
};
