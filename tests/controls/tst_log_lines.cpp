// Tests of the log's pure bookkeeping: lines and their breaks, wrapped rows and the mapping between
// rows and positions, and the caret's movements, all without a widget.
#include "controls/log/LogCaret.h"
#include "controls/log/LogLines.h"
#include "controls/log/LogRows.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// An empty text still has one line, and a text ending in a break has an empty last line, so the
// result is never an empty list: "a\r\n" gives "a" and "".
QStringList linesOf(const LogLines& lines) {
    QStringList result;
    for (qsizetype i = 0; i < lines.lineCount(); ++i)
        result << lines.lineText(i).toString();
    return result;
}

// Scans the whole text in one go through setText. The tests of append and replace use this result
// as the reference for their step-by-step bookkeeping.
LogLines fromText(const QString& text) {
    LogLines lines;
    lines.setText(text);
    return lines;
}

// Incremental bookkeeping must end where a fresh scan of the same text ends.
void compareWithFreshScan(const LogLines& lines) {
    const LogLines fresh = fromText(lines.text());
    // The count comes first because the loop reads both logs up to the fresh count. A mismatch
    // leaves the helper here, before a line that one of them lacks is asked for.
    QCOMPARE(lines.lineCount(), fresh.lineCount());
    for (qsizetype i = 0; i < fresh.lineCount(); ++i) {
        QCOMPARE(lines.lineStart(i), fresh.lineStart(i));
        QCOMPARE(lines.lineEnd(i), fresh.lineEnd(i));
    }
}

// The height of line i is the distance from its first row to that of line i + 1, or to the row
// count for the last line. Equal first rows and an equal total therefore mean equal heights. The
// fresh rows must use the same column count, or the wrapping would differ for no fault of update.
void compareRowsWithRebuild(const LogLines& lines, const LogRows& rows) {
    LogRows fresh;
    fresh.rebuild(lines, rows.columns());
    QCOMPARE(rows.rowCount(), fresh.rowCount());
    for (qsizetype i = 0; i < lines.lineCount(); ++i)
        QCOMPARE(rows.firstRowOf(i), fresh.firstRowOf(i));
}

} // namespace

// Qt Test runs a slot once for each row its _data partner adds. Every QFETCH must name a column
// with exactly the type given to addColumn, which is why positions are fetched as int and widen to
// qsizetype only in the calls. The slots go from lines to wrapped rows to caret movements, each
// group building on the one before.
class LogLinesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void splitsAtEveryKindOfBreak_data();
    void splitsAtEveryKindOfBreak();
    void appendInPiecesEqualsWholeText_data();
    void appendInPiecesEqualsWholeText();
    void appendReportsFirstChangedLine();
    void replaceKeepsLinesConsistent_data();
    void replaceKeepsLinesConsistent();
    void randomEditsMatchFreshScan();
    void lineAtAndCaretPosition_data();
    void lineAtAndCaretPosition();

    void rowsForLength_data();
    void rowsForLength();
    void rowsFollowAppendsAndEdits();
    void placeAndPosition_data();
    void placeAndPosition();
    void lineOfRow();

    void stepsOverBreaks_data();
    void stepsOverBreaks();
    void movesByRowsKeepingColumn_data();
    void movesByRowsKeepingColumn();
    void wordAt_data();
    void wordAt();
};

void LogLinesTest::splitsAtEveryKindOfBreak_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList{""};
    QTest::newRow("one line") << "abc" << QStringList{"abc"};
    QTest::newRow("command with reply") << "\r\nRun:  06 " << QStringList{"", "Run:  06 "};
    QTest::newRow("CR LF is one break") << "a\r\nb" << QStringList{"a", "b"};
    QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
    QTest::newRow("lone LF") << "a\nb" << QStringList{"a", "b"};
    // Only CR followed by LF pairs up. In this order each character ends a line of its own,
    // leaving an empty line between them.
    QTest::newRow("LF CR is two breaks") << "a\n\rb" << QStringList{"a", "", "b"};
    // The first CR is followed by another CR and stands alone; the second pairs with the LF. Two
    // breaks make three empty lines.
    QTest::newRow("CR CR LF") << "\r\r\n" << QStringList{"", "", ""};
    QTest::newRow("empty line between") << "a\r\n\r\nb" << QStringList{"a", "", "b"};
    QTest::newRow("break at the end") << "a\r\n" << QStringList{"a", ""};
    QTest::newRow("CR at the end") << "a\r" << QStringList{"a", ""};
}

void LogLinesTest::splitsAtEveryKindOfBreak() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    const LogLines log = fromText(text);
    QCOMPARE(log.text(), text);
    // The length counts the break characters too, so "a\r\nb" has length 4 and positions index the
    // raw text.
    QCOMPARE(log.length(), text.size());
    QCOMPARE(linesOf(log), lines);
}

void LogLinesTest::appendInPiecesEqualsWholeText_data() {
    QTest::addColumn<QStringList>("pieces");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("log of two commands")
        << QStringList{"\r\nRun:  ", "06 ", "\r\nRead EEPROM:  ", "06 ", "A5 "}
        << QStringList{"", "Run:  06 ", "Read EEPROM:  06 A5 "};
    // After "a\r" an empty line already begins at position 2. The LF opening the next piece
    // belongs to that CR, so the line's start must move to 3 instead of another line being added.
    QTest::newRow("CR and LF in separate appends") << QStringList{"a\r", "\nb"} << QStringList{"a", "b"};
    QTest::newRow("CR, then LF alone") << QStringList{"a\r", "\n"} << QStringList{"a", ""};
    QTest::newRow("CR, then CR") << QStringList{"a\r", "\r"} << QStringList{"a", "", ""};
    QTest::newRow("LF, then CR") << QStringList{"a\n", "\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("empty pieces") << QStringList{"", "x", "", "y"} << QStringList{"xy"};
    QTest::newRow("one character at a time")
        << QStringList{"a", "\r", "\n", "\r", "b", "\n", "\n"} << QStringList{"a", "", "b", "", ""};
}

void LogLinesTest::appendInPiecesEqualsWholeText() {
    QFETCH(QStringList, pieces);
    QFETCH(QStringList, lines);
    LogLines log;
    for (const QString& piece : pieces)
        log.append(piece);
    QCOMPARE(log.text(), pieces.join(QString()));
    QCOMPARE(linesOf(log), lines);
    compareWithFreshScan(log);
}

void LogLinesTest::appendReportsFirstChangedLine() {
    // The lines are "a", "bb" and an empty one starting at 6. The LF appended next completes the
    // pair and shifts that start to 7, while "bb" keeps its end at 5.
    LogLines log = fromText("a\r\nbb\r");
    // The empty last line begun by the CR is the first one that can change.
    QCOMPARE(log.append(u"\ncc\r\ndd"), 2);
    QCOMPARE(linesOf(log), (QStringList{"a", "bb", "cc", "dd"}));
    // Without a break in the piece, only the last line grows, so its own index is reported.
    QCOMPARE(log.append(u"e"), 3);
    QCOMPARE(log.lineText(3), u"dde");
}

void LogLinesTest::replaceKeepsLinesConsistent_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("insert");
    QTest::addColumn<QString>("result");
    QTest::newRow("type inside a line") << "ab\r\ncd" << 1 << 1 << "x"
                                        << "axb\r\ncd";
    // The range is half open: 2 to 4 covers exactly the CR and the LF, and 4 itself, the "c",
    // stays.
    QTest::newRow("remove a CR LF joins lines") << "ab\r\ncd" << 2 << 4 << ""
                                                << "abcd";
    // The inserted LF sits at the start of the second line, yet becomes part of the break before
    // it. That line's start moves from 3 to 4 and the line count stays at two.
    QTest::newRow("LF after a lone CR pairs up") << "ab\rcd" << 3 << 3 << "\n"
                                                 << "ab\r\ncd";
    QTest::newRow("CR before a lone LF pairs up") << "ab\ncd" << 2 << 2 << "\r"
                                                  << "ab\r\ncd";
    QTest::newRow("break typed into a line") << "abcd\r\nef" << 2 << 2 << "\r\n"
                                             << "ab\r\ncd\r\nef";
    // Positions 1 to 7 hold "\r\nb\r\nc". Two breaks vanish with them, and the "a" before and the
    // "\r\nd" after close around the X.
    QTest::newRow("replace across lines") << "a\r\nb\r\nc\r\nd" << 1 << 7 << "X"
                                          << "aX\r\nd";
    QTest::newRow("type at the end") << "a\r\n"
                                     << 3 << 3 << "b"
                                     << "a\r\nb";
    QTest::newRow("remove everything") << "a\r\nb" << 0 << 4 << ""
                                       << "";
    // Position 2 lies between CR and LF. Inserting there would split one break into two, so the
    // text goes in at 1, the end of the line.
    QTest::newRow("inside a pair goes before it") << "a\r\nb" << 2 << 2 << "x"
                                                  << "ax\r\nb";
    QTest::newRow("edit at the start") << "\r\nRun:  " << 0 << 0 << "x"
                                       << "x\r\nRun:  ";
}

void LogLinesTest::replaceKeepsLinesConsistent() {
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, insert);
    QFETCH(QString, result);
    LogLines log = fromText(text);
    // replace edits the log in place, so the old line bounds have to be kept for the comparison
    // below.
    const LogLines before = log;
    const qsizetype firstChanged = log.replace(from, to, insert);
    QCOMPARE(log.text(), result);
    compareWithFreshScan(log);
    // The returned index promises that the lines before it kept both start and end. Callers such
    // as LogRows::update rely on it to know where to begin.
    for (qsizetype i = 0; i < firstChanged; ++i) {
        QCOMPARE(log.lineStart(i), before.lineStart(i));
        QCOMPARE(log.lineEnd(i), before.lineEnd(i));
    }
}

void LogLinesTest::randomEditsMatchFreshScan() {
    // A fixed seed: the same sequence of appends and edits on every run.
    QRandomGenerator random(20261215);
    // Two of the five characters are breaks, so CR LF pairs are often formed, split and joined
    // across the edges of edits.
    const QString alphabet = QStringLiteral("ab \r\n");
    auto randomText = [&] {
        QString text;
        // The bound is exclusive: sizes run from 0 to 4, and empty appends and pure deletions
        // occur as well.
        const int size = random.bounded(5);
        for (int i = 0; i < size; ++i)
            text += alphabet[random.bounded(int(alphabet.size()))];
        return text;
    };
    LogLines log;
    LogRows rows;
    // Three columns are fewer than the longest piece of four characters, so wrapping comes into
    // play from small edits on.
    rows.rebuild(log, 3);
    for (int step = 0; step < 2000; ++step) {
        qsizetype firstChanged = 0;
        if (random.bounded(2) == 0) {
            firstChanged = log.append(randomText());
        } else {
            // The + 1 lets the end of the text be drawn as a position. Equal draws of a and b make
            // a plain insertion, and either may fall inside a CR LF pair.
            const qsizetype a = random.bounded(int(log.length() + 1));
            const qsizetype b = random.bounded(int(log.length() + 1));
            firstChanged = log.replace(std::min(a, b), std::max(a, b), randomText());
        }
        // The rows are updated after each single edit, because the index describes only that edit.
        // Comparing in every step shows a divergence where it arises instead of after later edits
        // have built on it.
        rows.update(log, firstChanged);
        compareWithFreshScan(log);
        compareRowsWithRebuild(log, rows);
    }
}

void LogLinesTest::lineAtAndCaretPosition_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("caret");
    QTest::newRow("start") << "ab\r\ncd" << 0 << 0 << 0;
    QTest::newRow("line end") << "ab\r\ncd" << 2 << 0 << 2;
    QTest::newRow("between CR and LF") << "ab\r\ncd" << 3 << 0 << 2;
    QTest::newRow("next line start") << "ab\r\ncd" << 4 << 1 << 4;
    QTest::newRow("text end") << "ab\r\ncd" << 6 << 1 << 6;
    QTest::newRow("after a lone CR") << "ab\rcd" << 3 << 1 << 3;
    QTest::newRow("past the end") << "ab" << 9 << 0 << 2;
}

void LogLinesTest::lineAtAndCaretPosition() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, line);
    QFETCH(int, caret);
    const LogLines log = fromText(text);
    // lineAt is given a position limited to the text, whereas caretPosition gets the raw one and
    // has to do the limiting itself: 9 in "ab" becomes 2.
    QCOMPARE(log.lineAt(std::min<qsizetype>(position, log.length())), line);
    QCOMPARE(log.caretPosition(position), caret);
}

void LogLinesTest::rowsForLength_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("empty line takes a row") << 0 << 10 << 1;
    QTest::newRow("short") << 3 << 10 << 1;
    QTest::newRow("exactly full") << 10 << 10 << 1;
    // Row counts round up: 11 characters in 10 columns need a second row for the last one, while
    // exactly 10 need no extra empty row.
    QTest::newRow("one over") << 11 << 10 << 2;
    QTest::newRow("several") << 25 << 10 << 3;
    QTest::newRow("one column") << 4 << 1 << 4;
}

void LogLinesTest::rowsForLength() {
    QFETCH(int, length);
    QFETCH(int, columns);
    QFETCH(int, rows);
    QCOMPARE(LogRows::rowsFor(length, columns), rows);
}

void LogLinesTest::rowsFollowAppendsAndEdits() {
    LogLines log;
    LogRows rows;
    rows.rebuild(log, 4);
    QCOMPARE(rows.rowCount(), 1);
    rows.update(log, log.append(u"\r\nWrite EEPROM File:  "));
    // One row for the empty first line, and five for the 20 characters of "Write EEPROM File:  "
    // at four columns.
    QCOMPARE(rows.rowCount(), 1 + 5);
    for (int i = 0; i < 10; ++i)
        rows.update(log, log.append(u"06 "));
    // "Write EEPROM File:  " and ten replies make 50 characters: 13 rows of 4.
    QCOMPARE(rows.rowsOf(1), 13);
    QCOMPARE(rows.rowCount(), 14);
    compareRowsWithRebuild(log, rows);
    rows.rebuild(log, 7);
    // At seven columns the 50 characters fill seven rows and leave one character for an eighth;
    // the empty line adds one more.
    QCOMPARE(rows.rowCount(), 1 + 8);
}

void LogLinesTest::placeAndPosition_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    // "abcdefghij" wraps as abcd|efgh|ij, then "wxyz" fills one row exactly, then an empty line.
    QTest::newRow("start") << 0 << 0 << 0;
    // Position 4 could be the end of row 0 or the start of row 1. The start of the following row
    // wins wherever the line goes on.
    QTest::newRow("wrap point goes to the next row") << 4 << 1 << 0;
    QTest::newRow("end of a short last row") << 10 << 2 << 2;
    QTest::newRow("start of the second line") << 12 << 3 << 0;
    // Here the line ends with its full row and has no next one, so the column may equal the column
    // count.
    QTest::newRow("end of a full line stays on its row") << 16 << 3 << 4;
    QTest::newRow("empty last line") << 18 << 4 << 0;
}

void LogLinesTest::placeAndPosition() {
    QFETCH(int, position);
    QFETCH(int, row);
    QFETCH(int, column);
    const LogLines log = fromText("abcdefghij\r\nwxyz\r\n");
    LogRows rows;
    rows.rebuild(log, 4);
    QCOMPARE(rows.rowCount(), 5);
    const LogRowPlace place = rows.placeOf(log, position);
    QCOMPARE(place.row, row);
    QCOMPARE(place.column, column);
    // The mapping must also work backwards: row and column lead to the same position they came
    // from.
    QCOMPARE(rows.positionAt(log, row, column), position);
}

void LogLinesTest::lineOfRow() {
    const LogLines log = fromText("abcdefghij\r\n\r\nwxyz");
    LogRows rows;
    rows.rebuild(log, 4);
    const QList<qsizetype> expected{0, 0, 0, 1, 2};
    for (qsizetype row = 0; row < rows.rowCount(); ++row)
        QCOMPARE(rows.lineOfRow(row), expected[row]);
    // Row 2 is the remainder "ij". Its end at 10 is the line's end and leaves out the break.
    QCOMPARE(rows.rowStart(log, 2), 8);
    QCOMPARE(rows.rowEnd(log, 2), 10);
    // The empty line's row starts and ends at 12, just behind the first break.
    QCOMPARE(rows.rowStart(log, 3), 12);
    QCOMPARE(rows.rowEnd(log, 3), 12);
}

void LogLinesTest::stepsOverBreaks_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("next");
    QTest::addColumn<int>("previous");
    QTest::newRow("inside a line") << "abc" << 1 << 2 << 0;
    QTest::newRow("over CR LF forwards") << "ab\r\ncd" << 2 << 4 << 1;
    QTest::newRow("over CR LF backwards") << "ab\r\ncd" << 4 << 5 << 2;
    QTest::newRow("over a lone LF") << "ab\ncd" << 2 << 3 << 1;
    // At either end of the text the caret stays put instead of leaving the valid range.
    QTest::newRow("at the start") << "ab" << 0 << 1 << 0;
    QTest::newRow("at the end") << "ab" << 2 << 2 << 1;
}

void LogLinesTest::stepsOverBreaks() {
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, next);
    QFETCH(int, previous);
    const LogLines log = fromText(text);
    QCOMPARE(LogCaret::next(log, position), next);
    QCOMPARE(LogCaret::previous(log, position), previous);
}

void LogLinesTest::movesByRowsKeepingColumn_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("rowDelta");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("result");
    // Rows of 4: "abcd" "efgh" "ij" | "k" | "lmno"
    QTest::newRow("down within a line") << 1 << 1 << 1 << 5;
    // The wanted column 3 lies beyond "ij", so the caret stops at that row's end, position 10.
    QTest::newRow("down onto a shorter row") << 7 << 1 << 3 << 10;
    QTest::newRow("down onto the next line") << 9 << 1 << 1 << 13;
    // The caret stands in column 1 behind "k", but the column passed in is the remembered 3. It
    // decides the target: row "lmno" starts at 15, which gives 18.
    QTest::newRow("kept column comes back") << 13 << 1 << 3 << 18;
    QTest::newRow("up from the first row stays") << 2 << -1 << 2 << 2;
    QTest::newRow("down past the last row stays") << 16 << 5 << 1 << 16;
    // Position 18 is in row 4; four rows up is row 0, where column 2 is position 2.
    QTest::newRow("page up") << 18 << -4 << 2 << 2;
}

void LogLinesTest::movesByRowsKeepingColumn() {
    QFETCH(int, position);
    QFETCH(int, rowDelta);
    QFETCH(int, column);
    QFETCH(int, result);
    const LogLines log = fromText("abcdefghij\r\nk\r\nlmno");
    LogRows rows;
    rows.rebuild(log, 4);
    QCOMPARE(LogCaret::moveByRows(log, rows, position, rowDelta, column), result);
}

void LogLinesTest::wordAt_data() {
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");
    // "Run:  06 A5\r\nx"
    QTest::newRow("inside a word") << 1 << 0 << 3;
    QTest::newRow("start of a word") << 6 << 6 << 8;
    QTest::newRow("on a colon") << 3 << 3 << 4;
    // Blanks are not gathered into a run: the neighbour at 4 is left out, just as the colon stands
    // alone above.
    QTest::newRow("on a blank") << 5 << 5 << 6;
    // At the break there is no character of the line to take, so the range is empty.
    QTest::newRow("at a line's end") << 11 << 11 << 11;
    QTest::newRow("on the next line") << 13 << 13 << 14;
}

void LogLinesTest::wordAt() {
    QFETCH(int, position);
    QFETCH(int, first);
    QFETCH(int, last);
    const LogLines log = fromText("Run:  06 A5\r\nx");
    const auto [wordFirst, wordLast] = LogCaret::wordAt(log, position);
    QCOMPARE(wordFirst, first);
    QCOMPARE(wordLast, last);
}

// No application object is created, which suffices as long as the tests here need neither widgets
// nor an event loop.
QTEST_APPLESS_MAIN(LogLinesTest)
#include "tst_log_lines.moc"
