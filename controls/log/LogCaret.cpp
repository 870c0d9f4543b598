// Caret movement and word finding over the log's lines and rows.
#include "controls/log/LogCaret.h"

#include <algorithm>

namespace LogCaret {

// From a line's end the step goes to the next line's start: in "ab", CR LF, "cd" it leads from 2
// to 4. At the end of the text it stays there.
qsizetype next(const LogLines& lines, qsizetype position) {
    const qsizetype line = lines.lineAt(position);
    if (position >= lines.lineEnd(line))
        return line + 1 < lines.lineCount() ? lines.lineStart(line + 1) : lines.length();
    return position + 1;
}

qsizetype previous(const LogLines& lines, qsizetype position) {
    const qsizetype line = lines.lineAt(position);
    if (position <= lines.lineStart(line)) return line > 0 ? lines.lineEnd(line - 1) : 0;
    // The minimum matters for a position inside a CR LF, which is first taken back to the line's
    // end and then moved one character left.
    return std::min(position, lines.lineEnd(line)) - 1;
}

qsizetype moveByRows(const LogLines& lines, const LogRows& rows, qsizetype position, qsizetype rowDelta,
                     qsizetype column) {
    const LogRowPlace place = rows.placeOf(lines, position);
    return rows.positionAt(lines, place.row + rowDelta, column);
}

qsizetype rowStart(const LogLines& lines, const LogRows& rows, qsizetype position) {
    return rows.rowStart(lines, rows.placeOf(lines, position).row);
}

qsizetype rowEnd(const LogLines& lines, const LogRows& rows, qsizetype position) {
    return rows.rowEnd(lines, rows.placeOf(lines, position).row);
}

// Letters and digits of any script count, so umlauts do not split a word.
static bool isWordCharacter(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

std::pair<qsizetype, qsizetype> wordAt(const LogLines& lines, qsizetype position) {
    const qsizetype line = lines.lineAt(position);
    const qsizetype start = lines.lineStart(line);
    const qsizetype end = lines.lineEnd(line);
    position = std::clamp(position, start, end);
    // Leaving here at the line's end keeps the lookup below on a character of this line.
    if (position == end) return {end, end};
    const QString& text = lines.text();
    if (!isWordCharacter(text[position])) return {position, position + 1};
    // Both scans stop at the line's bounds, so a word does not reach across a line break. In "x1 =
    // 5" position 1 gives [0, 2).
    qsizetype first = position;
    while (first > start && isWordCharacter(text[first - 1]))
        --first;
    qsizetype last = position;
    while (last < end && isWordCharacter(text[last]))
        ++last;
    return {first, last};
}

} // namespace LogCaret
