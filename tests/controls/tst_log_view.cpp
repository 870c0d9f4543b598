// Tests of the protocol log widget: its text interface, wrapping and scrolling, following the log's
// tail, keys, mouse, copying and what it paints, on the offscreen platform.
#include "controls/log/LogView.h"

#include <QAction>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QInputMethodEvent>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QtMath>
#include <QtTest>

#include <memory>

namespace {

// The view leaves this much blank space between its frame and the text.
constexpr int textLeft = 2;
// Mouse points and painted cell rectangles are both worked out from these two offsets, so a
// changed margin in the view has to be repeated here.
constexpr int textTop = 2;

// The size is set in pixels, not points, so the metrics don't depend on the screen's resolution.
// The font has a fixed pitch, which lets the tests turn a column into a pixel position by
// multiplication.
QFont logFont() {
    QFont font(QStringLiteral("Liberation Mono"));
    font.setPixelSize(11);
    return font;
}

// Returns a parentless view, owned by the caller, that is already on screen, so column and row
// counts come from a real layout.
std::unique_ptr<LogView> shownView(int width = 537, int height = 505) {
    auto view = std::make_unique<LogView>();
    view->setFont(logFont());
    view->resize(width, height);
    view->show();
    // QVERIFY leaves with a plain return, which a function with a result can't do, so a failure
    // here only warns and the test goes on.
    if (!QTest::qWaitForWindowExposed(view.get())) qWarning("log view not exposed");
    return view;
}

// The advance stays fractional. Callers multiply by the column first and round afterwards, so
// rounding errors don't add up along a row.
qreal characterWidth() {
    return QFontMetricsF(logFont()).horizontalAdvance(u'0');
}
// Rounded up to whole pixels. The tests expect row n to start at textTop plus n times this height.
int rowHeight() {
    return qCeil(QFontMetricsF(logFont()).lineSpacing());
}

// A point inside the view's viewport just right of the boundary before `column` on the visible row.
QPoint cellPoint(int visibleRow, int column) {
    // With a character width of 6.6, column 4 starts at 2 + 26.4 = 28.4, and this gives 2 + 27 + 1
    // = 30: past the boundary but well within the left half of the cell, so a click there means
    // column 4. Half a row height down keeps the point clear of the neighbouring rows.
    return QPoint(textLeft + qCeil(column * characterWidth()) + 1,
                  textTop + visibleRow * rowHeight() + rowHeight() / 2);
}

// Delivers the event directly, so its effects can be checked as soon as this returns. `buttons` is
// what is held after the event: the left button for a press or a drag, none for a release.
void sendMouse(QWidget* target, QEvent::Type type, QPoint point, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = {}) {
    // A move is not caused by a button. The one being dragged with appears only in `buttons`.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, point, target->mapToGlobal(point), button, buttons, modifiers);
    QApplication::sendEvent(target, &event);
}

// Takes key names separated by commas, such as "Ctrl+End,Up", and clicks them in order. A letter
// without Shift types its lower case, so "X,Y" enters xy. The comma key itself can't be written
// this way.
void clickKeys(QWidget* target, const QString& keys) {
    for (const QString& key : keys.split(u',', Qt::SkipEmptyParts)) {
        const QKeyCombination combination = QKeySequence::fromString(key.trimmed())[0];
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
    }
}

// The letters run from a to z and start again, so a misplaced piece shows up in a comparison.
// There is no break in the text, so more than one row can only come from wrapping.
QString lineOfLength(qsizetype length) {
    QString text;
    for (qsizetype i = 0; i < length; ++i)
        text += QChar(char16_t(u'a' + i % 26));
    return text;
}

QString numberedLines(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("\r\nline %1").arg(i);
    return text;
}

// The line that holds the top-left corner of the text, found the way an operator finds it: by clicking.
QString topLine(LogView& view) {
    // The click moves the caret and drops any selection, so a test that cares about either can't
    // call this in between.
    sendMouse(view.viewport(), QEvent::MouseButtonPress, QPoint(textLeft, textTop), Qt::LeftButton);
    sendMouse(view.viewport(), QEvent::MouseButtonRelease, QPoint(textLeft, textTop), Qt::NoButton);
    const QString text = view.text();
    // The search starts one before the caret, so a caret at the start of a line finds the break
    // that ends the previous one. If the top row is a wrapped continuation, the search goes back
    // to the start of its whole line.
    const qsizetype start = text.lastIndexOf(u'\n', view.caretPosition() - 1) + 1;
    const qsizetype end = text.indexOf(u'\r', start);
    // The last line has no CR after it; a length of -1 then takes the rest of the text.
    return text.mid(start, end < 0 ? -1 : end - start);
}

// True if any pixel of the area passes the test; glyphs are antialiased, so ink is "dark", not black.
template <typename Test> bool anyPixel(const QImage& image, const QRect& area, Test test) {
    // QRect's bottom() and right() are the last pixels inside the area, hence <= in both loops.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (test(image.pixel(x, y))) return true;
        }
    }
    return false;
}

// The check on red keeps the highlight from counting as ink: pure red has a grey value of 87,
// which is below 128 on its own.
bool isInk(QRgb pixel) {
    return qGray(pixel) < 128 && qRed(pixel) < 128;
}
// Only the solid fill matches. Pixels where a glyph's edge blends into the highlight have other
// values. qRgb sets full alpha, so the image must be opaque too.
bool isHighlight(QRgb pixel) {
    return pixel == qRgb(255, 0, 0);
}

} // namespace

// Qt Test runs the private slots one by one, and a slot ending in _data fills the table for the
// test it is named after, which then runs once per row. Each test makes its own view. The
// clipboard is shared by the whole process, so the tests that read it clear it first.
class LogViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsTextExactly_data();
    void keepsTextExactly();
    void wrapsAtTheRightEdge();
    void scrollBarOnlyVerticalAndWhenNeeded();
    void followsTheEndOnlyFromTheEnd_data();
    void followsTheEndOnlyFromTheEnd();
    void widthChangeKeepsTheTopLine();
    void fontChangeWrapsAgain();
    void keys_data();
    void keys();
    void keysOnWrappedRows();
    void pageDownMovesByAPage();
    void typingAnywhereAppendsAtTheEnd();
    void composedCharactersAreTyped();
    void proportionalFontWrapsAtItsWidestCharacter();
    void mouseSelects();
    void copiesExactText();
    void contextMenu();
    void paintsWrappedRowsAndSelection();
    void partialRepaintsMatchAFullPaint_data();
    void partialRepaintsMatchAFullPaint();
    void keepsWithinItsBound_data();
    void keepsWithinItsBound();
};

// `lines` holds the expected split without the breaks. A text with n breaks has n + 1 lines, so
// even an empty log has one, empty, line.
void LogViewTest::keepsTextExactly_data() {
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("empty") << QString() << QStringList{} << QStringList{""};
    QTest::newRow("commands and replies")
        << QString() << QStringList{"\r\nRun:  ", "06 ", "\r\nRead EEPROM:  ", "06 ", "A5 "}
        << QStringList{"", "Run:  06 ", "Read EEPROM:  06 A5 "};
    QTest::newRow("appends after a set text")
        << "x\r\ny" << QStringList{"z", "\r\n"} << QStringList{"x", "yz", ""};
    // After the first append the CR already ends a line. The LF that follows must complete that
    // break instead of adding one, or the lines would be "a", "" and "b".
    QTest::newRow("CR and LF in separate appends")
        << "a" << QStringList{"\r", "\nb"} << QStringList{"a", "b"};
    QTest::newRow("lone breaks kept in the text") << "a\rb\nc" << QStringList{} << QStringList{"a", "b", "c"};
}

// This view is never shown, so the text interface has to work before there is any layout.
void LogViewTest::keepsTextExactly() {
    QFETCH(QString, initial);
    QFETCH(QStringList, appends);
    QFETCH(QStringList, lines);
    LogView view;
    view.setText(initial);
    for (const QString& piece : appends)
        view.append(piece);
    const QString expected = initial + appends.join(QString());
    QCOMPARE(view.text(), expected);
    QCOMPARE(view.length(), expected.size());
    QCOMPARE(view.lineCount(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(view.line(i), lines[i]);
    // An index one past the last line and a negative one both give an empty string.
    QCOMPARE(view.line(lines.size()), QString());
    QCOMPARE(view.line(-1), QString());
}

void LogViewTest::wrapsAtTheRightEdge() {
    auto view = shownView();
    const qsizetype columns = view->columnCount();
    // Every column fits in the text area, and one more would not.
    QVERIFY(columns * characterWidth() <= view->viewport()->width() - textLeft);
    // The check above allows for the left margin only, this one for a margin on both sides. The
    // count passes whether or not the view keeps blank space at the right.
    QVERIFY((columns + 1) * characterWidth() > view->viewport()->width() - 2 * textLeft);

    // A line that fills the row exactly must not open an empty second row; the next character
    // does.
    view->setText(lineOfLength(columns));
    QCOMPARE(view->rowCount(), 1);
    view->append(u"x");
    QCOMPARE(view->rowCount(), 2);
    view->append(QString(columns, u'y'));
    QCOMPARE(view->rowCount(), 3);

    view->resize(300, 505);
    QVERIFY(view->columnCount() < columns);
    // Division rounded up. The line holds 2 * columns + 1 characters: with 80 columns before and
    // 44 now, 161 characters need (161 + 43) / 44 = 4 rows.
    QCOMPARE(view->rowCount(), (2 * columns + 1 + view->columnCount() - 1) / view->columnCount());
}

void LogViewTest::scrollBarOnlyVerticalAndWhenNeeded() {
    auto view = shownView();
    view->setText(QStringLiteral("\r\nRun:  06 "));
    QVERIFY(!view->verticalScrollBar()->isVisible());
    // One line without a break: the bar must come from the wrapped rows, not from the number of
    // lines. The 500 short lines further down test the opposite case.
    view->append(lineOfLength(100000));
    // The scroll area shows and hides its bar once the event loop has run.
    QTRY_VERIFY(view->verticalScrollBar()->isVisible());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    view->setText(QString());
    QTRY_VERIFY(!view->verticalScrollBar()->isVisible());
    view->setText(numberedLines(500));
    QTRY_VERIFY(view->verticalScrollBar()->isVisible());
    QVERIFY(!view->horizontalScrollBar()->isVisible());
}

void LogViewTest::followsTheEndOnlyFromTheEnd_data() {
    QTest::addColumn<bool>("scrolledUp");
    QTest::addColumn<QString>("appended");
    QTest::addColumn<bool>("wholeTextSet");
    // 9000 characters without a break, so the log grows only by wrapping its last line.
    const QString replies = QStringLiteral("06 ").repeated(3000);
    QTest::newRow("at the end, new lines") << false << numberedLines(100) << false;
    QTest::newRow("at the end, a long last line") << false << replies << false;
    QTest::newRow("at the end, whole text set again") << false << replies << true;
    QTest::newRow("scrolled up, new lines") << true << numberedLines(100) << false;
    QTest::newRow("scrolled up, a long last line") << true << replies << false;
    QTest::newRow("scrolled up, whole text set again") << true << numberedLines(100) << true;
}

void LogViewTest::followsTheEndOnlyFromTheEnd() {
    QFETCH(bool, scrolledUp);
    QFETCH(QString, appended);
    QFETCH(bool, wholeTextSet);
    auto view = shownView();
    view->setText(numberedLines(200) + QStringLiteral("\r\nWrite EEPROM File:  "));
    QScrollBar* bar = view->verticalScrollBar();
    // Setting the text leaves the view at its end, which the rows that are not scrolled up start
    // from.
    QCOMPARE(bar->value(), bar->maximum());
    if (scrolledUp) bar->setValue(40);
    const int before = bar->value();
    // Appended in replies of three characters, as the log receives them, or written as a whole.
    if (wholeTextSet) {
        view->setText(view->text() + appended);
    } else {
        // Cutting every three characters also splits some CR LF pairs: numbered lines arrive as
        // "\r\nl", "ine", " 0\r", "\nli".
        for (qsizetype i = 0; i < appended.size(); i += 3)
            view->append(QStringView(appended).mid(i, 3));
    }
    // Without room to scroll further, an unchanged bar would prove nothing.
    QVERIFY(bar->maximum() > before);
    if (scrolledUp)
        QCOMPARE(bar->value(), before);
    else
        QCOMPARE(bar->value(), bar->maximum());
    // The same result seen through the rows: the last one is in view exactly when the view was at
    // the end before the appends.
    QCOMPARE(view->firstVisibleRow() + view->visibleRowCount() >= view->rowCount(), !scrolledUp);
}

// Each line is over 120 characters long and wraps differently at each width, so the number of rows
// above the top line changes. The scroll value has to change with it to keep the same line at the
// top.
void LogViewTest::widthChangeKeepsTheTopLine() {
    auto view = shownView();
    QString text;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("\r\nline %1 ").arg(i) + QString(120, u'-');
    view->setText(text);
    // Halfway down, away from the end, so the view can't pass by following the tail.
    view->verticalScrollBar()->setValue(view->rowCount() / 2);
    const QString before = topLine(*view);
    QVERIFY(before.startsWith(u"line "));
    view->resize(250, 505);
    QCOMPARE(topLine(*view), before);
    view->resize(800, 505);
    QCOMPARE(topLine(*view), before);
}

// The new font must take effect at once: the counts are read without running the event loop.
void LogViewTest::fontChangeWrapsAgain() {
    auto view = shownView();
    view->setText(lineOfLength(1000));
    const qsizetype columns = view->columnCount();
    const qsizetype rows = view->rowCount();
    QFont larger = logFont();
    larger.setPixelSize(22);
    view->setFont(larger);
    QVERIFY(view->columnCount() < columns);
    QVERIFY(view->rowCount() > rows);
}

// Each row gives a text, the selection before the keys, the keys, and the text and selection after
// them. Equal anchor and caret mean a caret without a selection.
void LogViewTest::keys_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("anchor");
    QTest::addColumn<int>("caret");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("resultAnchor");
    QTest::addColumn<int>("resultCaret");
    // Offsets count CR and LF separately: ab is at 0 and 1, cd at 4 and 5, ef at 8 and 9, and the
    // end is 10. Offsets 3 and 7 lie inside a CR LF, where the caret must not stop.
    const QString three = QStringLiteral("ab\r\ncd\r\nef");
    QTest::newRow("Right steps over CR LF") << three << 2 << 2 << "Right" << three << 4 << 4;
    QTest::newRow("Left steps over CR LF") << three << 4 << 4 << "Left" << three << 2 << 2;
    // The first step crosses the break from 4 to 2, the second goes to 1, while the anchor stays
    // at 4.
    QTest::newRow("Shift+Left selects") << three << 4 << 4 << "Shift+Left,Shift+Left" << three << 4 << 1;
    // The caret moves on from 2 across the break to 4; it doesn't merely collapse to the end of
    // the selection.
    QTest::newRow("arrow without Shift drops the selection") << three << 0 << 2 << "Right" << three << 4 << 4;
    QTest::newRow("Backspace removes a whole CR LF") << three << 4 << 4 << "Backspace"
                                                     << "abcd\r\nef" << 2 << 2;
    QTest::newRow("Delete at a line end joins lines") << three << 2 << 2 << "Delete"
                                                      << "abcd\r\nef" << 2 << 2;
    QTest::newRow("Backspace at the start does nothing") << three << 0 << 0 << "Backspace" << three << 0 << 0;
    QTest::newRow("Delete removes the selection") << three << 1 << 5 << "Delete"
                                                  << "ad\r\nef" << 1 << 1;
    QTest::newRow("Enter types CR LF") << three << 1 << 1 << "Return"
                                       << "a\r\nb\r\ncd\r\nef" << 3 << 3;
    QTest::newRow("typing replaces the selection") << three << 0 << 2 << "X,Y"
                                                   << "xy\r\ncd\r\nef" << 2 << 2;
    QTest::newRow("Ctrl+End") << three << 1 << 1 << "Ctrl+End" << three << 10 << 10;
    QTest::newRow("Ctrl+Shift+Home") << three << 5 << 5 << "Ctrl+Shift+Home" << three << 5 << 0;
    QTest::newRow("Ctrl+A") << three << 5 << 5 << "Ctrl+A" << three << 0 << 10;
    QTest::newRow("End and Home") << three << 4 << 4 << "End,Shift+Home" << three << 6 << 4;
    // The caret starts in column 2. The middle line has one character, so the first Down stops at
    // its end, 6. The second returns to column 2 of "efg", 8 + 2 = 10; had the column been
    // forgotten it would be 9.
    QTest::newRow("Down keeps the column") << "abc\r\nd\r\nefg" << 2 << 2 << "Down,Down"
                                           << "abc\r\nd\r\nefg" << 10 << 10;
    QTest::newRow("Up from the first row stays") << three << 1 << 1 << "Up" << three << 1 << 1;
    // Windows reports AltGr as Ctrl+Alt, so a printable character with both held must be typed,
    // while Ctrl alone with a letter must not.
    QTest::newRow("AltGr types its character") << three << 1 << 1 << "Ctrl+Alt+@"
                                               << "a@b\r\ncd\r\nef" << 2 << 2;
    QTest::newRow("Ctrl with a letter types nothing") << three << 1 << 1 << "Ctrl+B" << three << 1 << 1;
    QTest::newRow("Shift+Down selects a row") << three << 0 << 0 << "Shift+Down" << three << 0 << 4;
}

void LogViewTest::keys() {
    QFETCH(QString, text);
    QFETCH(int, anchor);
    QFETCH(int, caret);
    QFETCH(QString, keys);
    QFETCH(QString, result);
    QFETCH(int, resultAnchor);
    QFETCH(int, resultCaret);
    auto view = shownView();
    view->setText(text);
    view->setFocus();
    view->setSelection(anchor, caret);
    clickKeys(view.get(), keys);
    QCOMPARE(view->text(), result);
    QCOMPARE(view->anchorPosition(), resultAnchor);
    QCOMPARE(view->caretPosition(), resultCaret);
}

// The text is one line in four rows, the last with two characters, so Home, End and Up must work
// on rows and not on the whole line.
void LogViewTest::keysOnWrappedRows() {
    auto view = shownView();
    const qsizetype columns = view->columnCount();
    view->setText(lineOfLength(3 * columns + 2));
    view->setFocus();
    view->setSelection(columns + 3, columns + 3);
    clickKeys(view.get(), QStringLiteral("Home"));
    QCOMPARE(view->caretPosition(), columns);
    clickKeys(view.get(), QStringLiteral("Shift+End"));
    QCOMPARE(view->anchorPosition(), columns);
    // This offset is both the end of the second row and the start of the third. End must reach it
    // although a caret there could belong to either.
    QCOMPARE(view->caretPosition(), 2 * columns);
    clickKeys(view.get(), QStringLiteral("Ctrl+End,Up"));
    // Ctrl+End puts the caret in column 2 of the last row, and Up keeps that column one row
    // higher.
    QCOMPARE(view->caretPosition(), 2 * columns + 2);
}

void LogViewTest::pageDownMovesByAPage() {
    auto view = shownView();
    view->setText(QStringLiteral("first") + numberedLines(300));
    view->verticalScrollBar()->setValue(0);
    view->setFocus();
    view->setSelection(0, 0);
    clickKeys(view.get(), QStringLiteral("PgDown"));
    const qsizetype page = view->visibleRowCount();
    QCOMPARE(view->firstVisibleRow(), page);
    QCOMPARE(view->line(page), QStringLiteral("line %1").arg(page - 1));
    // The caret moves by the same page as the view and lands at the start of the row now at the
    // top.
    QVERIFY(view->text().mid(view->caretPosition()).startsWith(view->line(page)));
    clickKeys(view.get(), QStringLiteral("PgUp"));
    QCOMPARE(view->firstVisibleRow(), 0);
    QCOMPARE(view->caretPosition(), 0);
}

// Typed characters go in at the caret, here after the R at offset 3, while appended text goes to
// the end and leaves the caret where typing put it, at 5.
void LogViewTest::typingAnywhereAppendsAtTheEnd() {
    auto view = shownView();
    view->setText(QStringLiteral("\r\nRun:  "));
    view->setFocus();
    view->setSelection(3, 3);
    QTest::keyClicks(view.get(), QStringLiteral("xy"));
    view->append(u"06 ");
    view->append(u"\r\nStop:  ");
    QCOMPARE(view->text(), QStringLiteral("\r\nRxyun:  06 \r\nStop:  "));
    QCOMPARE(view->caretPosition(), 5);
}

// Characters from dead keys or an input method arrive as the commit string of an input method
// event, not as a key press, so they take a separate path into the view.
void LogViewTest::composedCharactersAreTyped() {
    auto view = shownView();
    view->setText(QStringLiteral("Run:  "));
    view->setFocus();
    view->setSelection(6, 6);
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("\u00e4"));
    QApplication::sendEvent(view.get(), &composed);
    QCOMPARE(view->text(), QStringLiteral("Run:  \u00e4"));
    QCOMPARE(view->caretPosition(), 7);
}

void LogViewTest::proportionalFontWrapsAtItsWidestCharacter() {
    auto view = shownView();
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    view->setFont(font);
    const QFontMetricsF metrics(font);
    // Whichever is larger counts as the column width, since a font's stated maximum and the
    // measured W need not agree.
    const qreal widest = std::max(metrics.maxWidth(), metrics.horizontalAdvance(u'W'));
    const qsizetype columns = view->columnCount();
    QVERIFY(columns * widest <= view->viewport()->width());
    QVERIFY((columns + 1) * widest > view->viewport()->width() - 2 * textLeft);
    view->setText(QString(columns, u'W') + QString(columns, u'i'));
    // Rows break by character count even where narrow letters leave space: the i's fill a second
    // row although they take far less width than the W's.
    QCOMPARE(view->rowCount(), 2);
}

// In this text the first row covers offsets 0 to 10, its CR LF is at 11 and 12, and the second row
// starts at 13. Column 2 of the second row is therefore 15.
void LogViewTest::mouseSelects() {
    auto view = shownView();
    view->setText(QStringLiteral("Run:  06 A5\r\nStop:  06 "));
    QWidget* area = view->viewport();
    sendMouse(area, QEvent::MouseButtonPress, cellPoint(0, 1), Qt::LeftButton);
    // The press itself must take the focus; nothing here calls setFocus.
    QVERIFY(view->hasFocus());
    QCOMPARE(view->caretPosition(), 1);
    sendMouse(area, QEvent::MouseMove, cellPoint(1, 2), Qt::LeftButton);
    sendMouse(area, QEvent::MouseButtonRelease, cellPoint(1, 2), Qt::NoButton);
    QCOMPARE(view->anchorPosition(), 1);
    QCOMPARE(view->caretPosition(), 15);
    QCOMPARE(view->selectedText(), QStringLiteral("un:  06 A5\r\nSt"));

    // Shift keeps the anchor at 1 from the drag before and moves only the caret, to 4.
    sendMouse(area, QEvent::MouseButtonPress, cellPoint(0, 4), Qt::LeftButton, Qt::ShiftModifier);
    sendMouse(area, QEvent::MouseButtonRelease, cellPoint(0, 4), Qt::NoButton, Qt::ShiftModifier);
    QCOMPARE(view->selectedText(), QStringLiteral("un:"));

    // Far right of a row is its end; below the last row is the last row.
    sendMouse(area, QEvent::MouseButtonPress, QPoint(area->width() - 1, cellPoint(0, 0).y()), Qt::LeftButton);
    QCOMPARE(view->caretPosition(), 11);
    // x = 1 is left of the text and y is below the last row, so the point is brought back to
    // column 0 of the last row, offset 13.
    sendMouse(area, QEvent::MouseMove, QPoint(1, area->height() - 5), Qt::LeftButton);
    sendMouse(area, QEvent::MouseButtonRelease, QPoint(1, area->height() - 5), Qt::NoButton);
    QCOMPARE(view->caretPosition(), 13);

    // Column 10 lies between the A and the 5, so the word has to be extended in both directions.
    sendMouse(area, QEvent::MouseButtonDblClick, cellPoint(0, 10), Qt::LeftButton);
    QCOMPARE(view->selectedText(), QStringLiteral("A5"));
}

void LogViewTest::copiesExactText() {
    auto view = shownView();
    const QString text = QStringLiteral("\r\nRun:  06 \r\nStop:  06 ");
    view->setText(text);
    view->setFocus();
    // Cleared so that text left by an earlier test can't make the comparison pass.
    QGuiApplication::clipboard()->clear();
    clickKeys(view.get(), QStringLiteral("Ctrl+A,Ctrl+C"));
    QCOMPARE(QGuiApplication::clipboard()->text(), text);
    view->setSelection(2, 6);
    clickKeys(view.get(), QStringLiteral("Ctrl+Insert"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Run:"));
}

void LogViewTest::contextMenu() {
    auto view = shownView();
    view->setText(QStringLiteral("\r\nRun:  06 "));
    // The caller owns the menu. `empty` means that nothing is selected; the log itself has text.
    const std::unique_ptr<QMenu> empty(view->createContextMenu(nullptr));
    QStringList captions;
    for (QAction* action : empty->actions()) {
        if (!action->isSeparator()) captions << action->text();
    }
    QCOMPARE(captions, (QStringList{"Kopieren", "Alles markieren"}));
    QAction* copy = empty->actions().constFirst();
    QAction* selectAll = empty->actions().constLast();
    QVERIFY(!copy->isEnabled());
    QVERIFY(selectAll->isEnabled());

    selectAll->trigger();
    QCOMPARE(view->selectedText(), view->text());
    // The first menu was made without a selection, so the enabled copy action is checked on one
    // made after selecting.
    const std::unique_ptr<QMenu> withSelection(view->createContextMenu(nullptr));
    QAction* copyNow = withSelection->actions().constFirst();
    QVERIFY(copyNow->isEnabled());
    QGuiApplication::clipboard()->clear();
    copyNow->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), view->text());
}

void LogViewTest::paintsWrappedRowsAndSelection() {
    auto view = shownView();
    // Fixed colours make the pixel tests reliable: normal text is black on white and counts as
    // ink, selected text is white on red and does not.
    QPalette colours = view->palette();
    colours.setColor(QPalette::Base, Qt::white);
    colours.setColor(QPalette::Text, Qt::black);
    colours.setColor(QPalette::Highlight, Qt::red);
    colours.setColor(QPalette::HighlightedText, Qt::white);
    view->setPalette(colours);
    const qsizetype columns = view->columnCount();
    // A full row of M, then one M on the next row, selected.
    view->setText(QString(columns + 1, u'M'));
    view->setSelection(columns, columns + 1);
    // The caret sits right after the selected M, at the edge of the cell that must stay blank,
    // where a caret drawn in a focused view could count as ink.
    view->clearFocus();
    const QImage image = view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int cell = qCeil(characterWidth());
    const QRect firstCell(textLeft, textTop, cell, rowHeight());
    // The start is rounded down so the rectangle takes in the whole last character despite the
    // fractional width.
    const QRect lastCellOfFirstRow(textLeft + qFloor((columns - 1) * characterWidth()), textTop, cell,
                                   rowHeight());
    // One pixel narrower than the rounded-up cell, and the next rectangle starts one pixel later,
    // so neither touches the column where the two characters meet.
    const QRect secondRowFirstCell(textLeft, textTop + rowHeight(), cell - 1, rowHeight());
    const QRect secondRowSecondCell(textLeft + cell + 1, textTop + rowHeight(), cell, rowHeight());
    QVERIFY(anyPixel(image, firstCell, isInk));
    QVERIFY(anyPixel(image, lastCellOfFirstRow, isInk));
    // The height is one less to leave out the pixel line bordering the highlighted row below.
    QVERIFY(!anyPixel(image, QRect(0, textTop, image.width(), rowHeight() - 1), isHighlight));
    QVERIFY(anyPixel(image, secondRowFirstCell, isHighlight));
    QVERIFY(!anyPixel(image, secondRowSecondCell, isInk));
    QVERIFY(!anyPixel(image, secondRowSecondCell, isHighlight));
}

void LogViewTest::partialRepaintsMatchAFullPaint_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<bool>("scrolledUp");
    // Together 1200 characters without a break, so they wrap over several rows of the last line.
    const QStringList replies(400, QStringLiteral("06 "));
    QStringList commands;
    for (int i = 0; i < 60; ++i)
        commands << QStringLiteral("\r\nRun:  ") << QStringLiteral("06 ");
    QTest::newRow("replies on a long line, following") << numberedLines(10) << replies << false;
    QTest::newRow("replies on a long line, scrolling starts") << numberedLines(30) << replies << false;
    QTest::newRow("command lines, following") << numberedLines(100) << commands << false;
    QTest::newRow("command lines, scrolled up") << numberedLines(100) << commands << true;
    // None of these appends contains a break, so they build a single line of 150000 characters.
    QTest::newRow("lines longer than the view") << QString() << QStringList(30, lineOfLength(5000)) << false;
}

// What the screen shows after many appends, each painted on its own, must equal one full paint.
void LogViewTest::partialRepaintsMatchAFullPaint() {
    QFETCH(QString, start);
    QFETCH(QStringList, appends);
    QFETCH(bool, scrolledUp);
    auto view = shownView();
    // A blinking caret could differ between the two grabs.
    view->clearFocus();
    view->setText(start);
    QCoreApplication::processEvents();
    if (scrolledUp) view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
    QCoreApplication::processEvents();
    for (const QString& piece : appends) {
        view->append(piece);
        // Runs the paint for this append alone. Without it the updates would be merged into one
        // later paint and the partial ones would not be tested.
        QCoreApplication::processEvents();
    }
    QScreen* screen = view->screen();
    // Reads what the window already shows. Grabbing the widget would render it afresh and hide
    // anything a partial paint had left behind.
    const QImage painted = screen->grabWindow(view->winId()).toImage();
    view->viewport()->update();
    QCoreApplication::processEvents();
    const QImage repainted = screen->grabWindow(view->winId()).toImage();
    // Two null images are equal, so a failed grab would otherwise pass.
    QVERIFY(!painted.isNull());
    QCOMPARE(painted, repainted);
}

// A log that keeps growing loses its oldest whole lines, never more than it must: one marker line
// stands in for them, and everything after it is the log's latest text exactly as appended.
void LogViewTest::keepsWithinItsBound_data() {
    QTest::addColumn<QStringList>("pieces"); // appended in turn, again and again
    QTest::addColumn<bool>("wholeLines");    // otherwise one endless line, cut after a blank
    QTest::newRow("commands and replies")
        << QStringList{"\r\nRun:  ", "06 ", "\r\nRead EEPROM:  ", "06 ", "A5 "} << true;
    // Put end to end, the pieces alternate LF and lone CR as breaks, so lines start after either
    // of them.
    QTest::newRow("lone breaks") << QStringList{"\nx", "yz\r", "abc"} << true;
    QTest::newRow("a far end that floods one line") << QStringList{"06 ", "A5 "} << false;
}

// Appends well over four times the bound, checks the limit after each piece, then compares what is
// left with a full copy of everything appended. The shortest case adds 3000 * 6 = 18000 characters
// against a bound of 4000.
void LogViewTest::keepsWithinItsBound() {
    QFETCH(QStringList, pieces);
    QFETCH(bool, wholeLines);
    constexpr qsizetype bound = 4000;
    auto view = shownView();
    view->setMaximumLength(bound);
    QCOMPARE(view->maximumLength(), bound);
    const QString marker = LogView::droppedLinesMarker;
    QString all;
    int drops = 0;
    for (int round = 0; round < 3000; ++round) {
        for (const QString& piece : pieces) {
            const qsizetype before = view->length();
            view->append(piece);
            all += piece;
            QCOMPARE_LE(view->length(), bound);
            // A log that is shorter after an append must have dropped text.
            if (view->length() < before) ++drops;
        }
    }
    // Several drops are needed to show that a later one replaces the marker and doesn't add a
    // second.
    QCOMPARE_GE(drops, 3);
    QVERIFY(all.size() > 4 * bound);

    const QString text = view->text();
    QVERIFY(text.startsWith(marker + QStringLiteral("\r\n")));
    QCOMPARE(text.count(marker), 1);
    // Skips the marker and its CR LF.
    const QString kept = text.mid(marker.size() + 2);
    // Nothing else lost: the rest is the latest text as it was appended ...
    QVERIFY(all.endsWith(kept));
    // ... from the start of a line on (or after a blank of the endless line) ...
    const QChar before = all.at(all.size() - kept.size() - 1);
    // A lone CR is a valid place to cut, but a CR whose LF was kept would mean that a pair had
    // been split.
    if (wholeLines)
        QVERIFY(before == u'\n' || (before == u'\r' && kept.front() != u'\n'));
    else
        QCOMPARE(before, u' ');
    // ... and a drop keeps three quarters of the bound, less at most the line it could not split.
    QCOMPARE_GE(text.size(), bound / 4 * 3 - 64);

    // Lines and rows are those of the same text set afresh, and the view still shows the end.
    auto fresh = shownView(view->width(), view->height());
    fresh->setText(text);
    QCOMPARE(view->lineCount(), fresh->lineCount());
    for (qsizetype line = 0; line < view->lineCount(); ++line)
        QCOMPARE(view->line(line), fresh->line(line));
    QCOMPARE(view->line(0), marker);
    // Until its bar takes its width, the fresh view has more columns and so perhaps fewer rows.
    // The row counts can only be compared after this.
    QTRY_COMPARE(fresh->columnCount(), view->columnCount()); // once its scroll bar is laid out
    QCOMPARE(view->rowCount(), fresh->rowCount());
    QCOMPARE(view->verticalScrollBar()->value(), view->verticalScrollBar()->maximum());
}

// Supplies main() with an application object, which widgets need. The test class is declared in
// this source file, so its moc output has to be included after it.
QTEST_MAIN(LogViewTest)
#include "tst_log_view.moc"
