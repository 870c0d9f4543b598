// Where the log's caret goes on each movement key and which characters a double click selects; kept
// apart from the widget so the rules can be checked without painting.
#pragma once

#include "controls/log/LogLines.h"
#include "controls/log/LogRows.h"

#include <utility>

namespace LogCaret {

// One step to the right or left; a line break counts as one step, whether it is CR LF or a lone one.
qsizetype next(const LogLines& lines, qsizetype position);
qsizetype previous(const LogLines& lines, qsizetype position);

// The position on the row `rows` rows away (negative: upwards), at `column` or the row's end if it is
// shorter; stops at the first and the last row.
qsizetype moveByRows(const LogLines& lines, const LogRows& rows, qsizetype position, qsizetype rowDelta,
                     qsizetype column);

// Start and end of the shown row that holds the position.
qsizetype rowStart(const LogLines& lines, const LogRows& rows, qsizetype position);
qsizetype rowEnd(const LogLines& lines, const LogRows& rows, qsizetype position);

// The word (letters, digits, underscore) around a position as [first, second); a position on any other
// character gives that character alone, and one at a line's end gives an empty range there.
std::pair<qsizetype, qsizetype> wordAt(const LogLines& lines, qsizetype position);

} // namespace LogCaret
