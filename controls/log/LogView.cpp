// The protocol log widget: scrolls by rows, paints only the rows in view and turns keys and the mouse
// into caret moves, selections and edits of the log text.
#include "controls/log/LogView.h"

#include "controls/log/LogCaret.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QtMath>

#include <algorithm>
#include <climits>
#include <memory>

namespace {

// Blank space between the frame and the text, as a native multi-line edit leaves it.
constexpr int textMargin = 2;
// How often the view scrolls by one row while a selection is dragged above or below it.
constexpr int selectScrollMilliseconds = 50;

// Control characters have no glyph of the font's width, so they are shown as blanks to keep every
// column in its place.
QString shownText(QStringView text) {
    // One character replaces one character, so an index into the result is still the column offset
    // that painting uses.
    QString shown = text.toString();
    for (QChar& c : shown) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = u' ';
    }
    return shown;
}

// The empty case is excluded first because all_of is true for an empty range, and keys such as
// Shift alone carry no text.
bool isPrintable(const QString& text) {
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}

// Text a key types into the log. Ctrl alone means a command; Ctrl with Alt is AltGr on Windows, which
// types characters such as '@' on German keyboards.
bool typesText(const QKeyEvent* key) {
    // The keypad flag is masked out so that digits from the number pad count as unmodified keys.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ControlModifier | Qt::ShiftModifier))
        return false;
    return isPrintable(key->text());
}

// Keys typed without modifiers (or with Shift) belong to the log while it has the focus; keys with Alt
// stay free for the window's mnemonics.
bool overridesShortcut(const QKeyEvent* key) {
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    return (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) && isPrintable(key->text());
}

} // namespace

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    // The order matters: columnsForWidth divides by the character width measured here, and the
    // scroll range is computed from the rows that rebuild makes.
    measureFont();
    rows_.rebuild(lines_, columnsForWidth());
    updateScrollRange(true);
}

LogView::~LogView() = default;

const QString LogView::droppedLinesMarker = QStringLiteral("… ältere Zeilen verworfen …");

void LogView::setMaximumLength(qsizetype length) {
    // Room for the marker line and something after it.
    maximumLength_ = std::max<qsizetype>(length, 4 * (droppedLinesMarker.size() + 2));
    // A lower bound takes effect at once on text already held.
    keepWithinBound();
}

// Cuts an overlong log back to about three quarters of its bound, so that the costly drop and
// rewrap do not recur with every append. The marker has 27 characters and its break 2, so a bound
// of 1000 keeps at most 750 - 29 = 721 characters of the old text. Lines and rows must agree on
// entry.
void LogView::keepWithinBound() {
    if (lines_.length() <= maximumLength_) return;
    const qsizetype kept = maximumLength_ / 4 * 3 - (droppedLinesMarker.size() + 2);
    const qsizetype earliest = lines_.length() - kept;
    qsizetype line = lines_.lineAt(earliest);
    qsizetype cut = lines_.lineStart(line);
    // The cut moves forward to the next line's start rather than back, because going back would
    // keep more than the limit allows.
    if (cut < earliest) {
        if (line + 1 < lines_.lineCount()) {
            cut = lines_.lineStart(line + 1);
        } else {
            // The last line alone is too long: it keeps its end from a blank on, so reply bytes stay whole.
            const qsizetype blank = QStringView(lines_.text()).indexOf(u' ', earliest);
            // The search starts at the earliest permitted position, and the cut goes just behind
            // the blank found. Without a blank the line is cut right there.
            cut = blank >= 0 ? blank + 1 : earliest;
        }
    }
    // The end test and the dropped rows are taken from the old state; after the drop and the
    // rebuild neither could be found out any more.
    const bool followEnd = atEnd();
    const qsizetype droppedRows = rows_.firstRowOf(lines_.lineAt(cut));
    // What follows the cut now begins behind the marker line. With a cut at 500 the shift is 29 -
    // 500 = -471, so position 510 becomes 39.
    const qsizetype shift = droppedLinesMarker.size() + 2 - cut;
    lines_.dropBefore(cut, droppedLinesMarker);
    rows_.rebuild(lines_, columnsForWidth());
    // Caret and anchor positions in the dropped text go to the start of the log.
    const auto moved = [&](qsizetype position) { return position >= cut ? position + shift : 0; };
    caret_ = moved(caret_);
    anchor_ = moved(anchor_);
    // A view that is not at the end keeps showing the rows it showed, where they are still there.
    const int top = verticalScrollBar()->value();
    updateScrollRange(followEnd);
    // The added 1 stands for the marker line's row, which now precedes the kept rows.
    if (!followEnd) verticalScrollBar()->setValue(int(std::max<qsizetype>(0, top - droppedRows + 1)));
    viewport()->update();
}

QString LogView::text() const {
    return lines_.text();
}

void LogView::setText(const QString& text) {
    const bool followEnd = atEnd();
    lines_.setText(text);
    rows_.rebuild(lines_, columnsForWidth());
    caret_ = 0;
    anchor_ = 0;
    // -1 means that no column is remembered for vertical moves.
    wantedColumn_ = -1;
    // The range is updated before the bound is applied, because keepWithinBound reads the scroll
    // bar to tell whether the view is at its end.
    updateScrollRange(followEnd);
    keepWithinBound();
    viewport()->update();
}

void LogView::append(QStringView text) {
    if (text.isEmpty()) return;
    // Decided before the rows grow: a view at the end follows the log's tail, any other keeps its rows.
    const bool followEnd = atEnd();
    // Only the last row and the rows after it change; all before stay as they were (or scroll as a
    // whole), so usually a single row is painted again, however long the last line is.
    const qsizetype firstChangedRow = rows_.rowCount() - 1;
    rows_.update(lines_, lines_.append(text));
    // Appending an LF behind a lone CR can leave the caret inside a break: in "a" CR with the
    // caret at 2, the new LF moves it back to 1.
    caret_ = lines_.caretPosition(caret_);
    anchor_ = lines_.caretPosition(anchor_);
    // The scroll range is still the old one here, so keepWithinBound reaches the same end decision
    // as above. It also repaints the whole viewport, hence the early return.
    if (lines_.length() > maximumLength_) {
        keepWithinBound();
        return;
    }
    // Scrolling comes first because updateRowsFrom works out its rectangle from the current top
    // row.
    updateScrollRange(followEnd);
    updateRowsFrom(firstChangedRow);
}

qsizetype LogView::length() const {
    return lines_.length();
}

qsizetype LogView::lineCount() const {
    return lines_.lineCount();
}

QString LogView::line(qsizetype index) const {
    if (index < 0 || index >= lines_.lineCount()) return {};
    return lines_.lineText(index).toString();
}

// The anchor may lie behind the caret. Both are clamped to the text and kept out of CR LF pairs.
void LogView::setSelection(qsizetype anchor, qsizetype caret) {
    anchor_ = lines_.caretPosition(anchor);
    caret_ = lines_.caretPosition(caret);
    wantedColumn_ = -1;
    showCaret();
}

QString LogView::selectedText() const {
    const qsizetype from = std::min(anchor_, caret_);
    return lines_.text().mid(from, std::max(anchor_, caret_) - from);
}

qsizetype LogView::firstVisibleRow() const {
    return verticalScrollBar()->value();
}

qsizetype LogView::visibleRowCount() const {
    // Counts rows that fit completely: a height of 202 with rows of 15 gives 200 / 15 = 13. At
    // least 1 is returned so that paging moves even in a tiny view.
    return std::max(1, (viewport()->height() - textMargin) / rowHeight_);
}

// Whether the entries are enabled is settled when the menu is made, so a menu serves for one
// showing and is built anew for the next.
QMenu* LogView::createContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* copyAction = menu->addAction(tr("Kopieren"), this, &LogView::copy);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(caret_ != anchor_);
    menu->addSeparator();
    QAction* selectAllAction = menu->addAction(tr("Alles markieren"), this, &LogView::selectAll);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setEnabled(lines_.length() > 0);
    return menu;
}

void LogView::copy() const {
    // Without a selection the clipboard keeps its content.
    if (caret_ != anchor_) QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::selectAll() {
    anchor_ = 0;
    caret_ = lines_.length();
    wantedColumn_ = -1;
    publishSelection();
    // The view is repainted without showCaret, so selecting everything does not scroll to the end.
    viewport()->update();
}

bool LogView::event(QEvent* event) {
    // Keys this view handles itself must not fire the window's shortcuts while it has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (overridesShortcut(key) || key == QKeySequence::Copy || key == QKeySequence::SelectAll ||
            key == QKeySequence::Paste || key == QKeySequence::Cut) {
            // Accepting the override makes Qt deliver the key as an ordinary key press, which
            // keyPressEvent then handles.
            key->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        // The new character width has to be known before the columns are counted from it.
        measureFont();
        wrapToWidth();
        viewport()->update();
    }
}

void LogView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    painter.setFont(font());
    if (rows_.rowCount() == 0) return;
    const QPalette& colours = palette();
    const qsizetype top = firstVisibleRow();
    const int areaTop = event->rect().top() - textMargin;
    // Only rows touched by the exposed area are drawn. With rows of 15, a top row of 100 and an
    // area starting at y 47, drawing begins at 100 + 45 / 15 = 103.
    const qsizetype firstRow = top + std::max(0, areaTop / rowHeight_);
    const qsizetype lastRow =
        std::min(rows_.rowCount() - 1, top + std::max(0, event->rect().bottom() - textMargin) / rowHeight_);
    const qsizetype selectionStart = std::min(anchor_, caret_);
    const qsizetype selectionEnd = std::max(anchor_, caret_);

    auto drawRun = [&](qsizetype from, qsizetype to, qreal x, qreal baseline) {
        const QString shown = shownText(QStringView(lines_.text()).sliced(from, to - from));
        if (fixedPitch_) {
            painter.drawText(QPointF(x, baseline), shown);
            return;
        }
        // A proportional font is placed one character per column of its widest character.
        for (qsizetype i = 0; i < shown.size(); ++i)
            painter.drawText(QPointF(x + qreal(i) * characterWidth_, baseline), QString(shown[i]));
    };

    // The binary search for the line runs once; the loop below then walks forward with the rows,
    // so painting does not depend on the length of the log.
    qsizetype line = rows_.lineOfRow(firstRow);
    for (qsizetype row = firstRow; row <= lastRow; ++row) {
        while (row >= rows_.firstRowOf(line) + rows_.rowsOf(line))
            ++line;
        const qsizetype start = lines_.lineStart(line) + (row - rows_.firstRowOf(line)) * rows_.columns();
        const qsizetype end = std::min(lines_.lineEnd(line), start + rows_.columns());
        const int y = rowTop(row);
        const qreal baseline = y + ascent_;
        painter.setPen(colours.color(QPalette::Text));
        drawRun(start, end, textMargin, baseline);

        // Clamping both ends to the row gives the part of the selection on it. A selection wholly
        // before or after the row yields two equal ends and nothing is highlighted.
        const qsizetype selectedFrom = std::clamp(selectionStart, start, end);
        const qsizetype selectedTo = std::clamp(selectionEnd, start, end);
        const qreal selectedLeft = textMargin + qreal(selectedFrom - start) * characterWidth_;
        // The highlight covers the text drawn above, so the selected run is drawn a second time on
        // top in its own colour.
        if (selectedFrom < selectedTo) {
            painter.fillRect(
                QRectF(selectedLeft, y, qreal(selectedTo - selectedFrom) * characterWidth_, rowHeight_),
                colours.color(QPalette::Highlight));
            painter.setPen(colours.color(QPalette::HighlightedText));
            drawRun(selectedFrom, selectedTo, selectedLeft, baseline);
        }
        // A selected line break shows as one highlighted cell behind the line's last character.
        const bool lastRowOfLine = end == lines_.lineEnd(line);
        // The selection has to go past the line's end to include its break; one that stops at the
        // last character leaves the cell unmarked. The last line has no break to mark.
        const bool breakSelected =
            line + 1 < lines_.lineCount() && selectionStart <= end && selectionEnd > end;
        if (lastRowOfLine && breakSelected) {
            const qreal breakLeft = textMargin + qreal(end - start) * characterWidth_;
            painter.fillRect(QRectF(breakLeft, y, characterWidth_, rowHeight_),
                             colours.color(QPalette::Highlight));
        }
    }

    // The caret is drawn last so that a highlight does not hide it.
    if (hasFocus() && caretOn_) {
        const LogRowPlace place = rows_.placeOf(lines_, caret_);
        if (place.row >= firstRow && place.row <= lastRow) {
            const qreal x = textMargin + qreal(place.column) * characterWidth_;
            painter.fillRect(QRectF(x, rowTop(place.row), 1, rowHeight_), colours.color(QPalette::Text));
        }
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A change of height alone needs this too, since the scroll range depends on the number of
    // visible rows.
    wrapToWidth();
}

void LogView::scrollContentsBy(int, int dy) {
    // The rows still in view are moved, not painted again; the blank margin above the text stays put.
    const QRect textArea(0, textMargin, viewport()->width(), viewport()->height() - textMargin);
    // Computed in 64 bits because a jump through a long log times the row height can exceed an
    // int. If the shift reaches the area's height, no row stays in view and moving pixels would be
    // pointless.
    const qint64 shift = qint64(dy) * rowHeight_;
    if (shift >= textArea.height() || -shift >= textArea.height())
        viewport()->update();
    else
        viewport()->scroll(0, int(shift), textArea);
}

void LogView::keyPressEvent(QKeyEvent* event) {
    const bool select = event->modifiers() & Qt::ShiftModifier;
    const qsizetype page = visibleRowCount();
    auto moveVertically = [&](qsizetype rowDelta, bool scrollToo) {
        // The column of the first vertical move is kept for those that follow: starting at column
        // 30, the caret passes a row of 5 characters at its end and returns to 30 on the next long
        // row.
        const qsizetype column = wantedColumn_ >= 0 ? wantedColumn_ : rows_.placeOf(lines_, caret_).column;
        // Paging scrolls before the caret moves, so the caret keeps its height in the view where
        // the scroll bar has room; showCaret corrects the rest.
        if (scrollToo)
            verticalScrollBar()->setValue(
                int(std::clamp<qsizetype>(firstVisibleRow() + rowDelta, 0, INT_MAX)));
        moveCaret(LogCaret::moveByRows(lines_, rows_, caret_, rowDelta, column), select);
        // Restored after the move because moveCaret resets it.
        wantedColumn_ = column;
    };

    if (event == QKeySequence::SelectAll) {
        selectAll();
    } else if (event == QKeySequence::Copy) {
        copy();
    } else if (event == QKeySequence::Cut) {
        // With no selection both calls do nothing, so Cut leaves clipboard and text alone.
        copy();
        replaceSelection({});
    } else if (event == QKeySequence::Paste) {
        replaceSelection(QGuiApplication::clipboard()->text());
    } else if (event == QKeySequence::MoveToStartOfDocument || event == QKeySequence::SelectStartOfDocument) {
        moveCaret(0, select);
    } else if (event == QKeySequence::MoveToEndOfDocument || event == QKeySequence::SelectEndOfDocument) {
        moveCaret(lines_.length(), select);
    } else if (event == QKeySequence::MoveToStartOfLine || event == QKeySequence::SelectStartOfLine) {
        moveCaret(LogCaret::rowStart(lines_, rows_, caret_), select);
    } else if (event == QKeySequence::MoveToEndOfLine || event == QKeySequence::SelectEndOfLine) {
        moveCaret(LogCaret::rowEnd(lines_, rows_, caret_), select);
    } else if (event == QKeySequence::MoveToPreviousChar || event == QKeySequence::SelectPreviousChar) {
        moveCaret(LogCaret::previous(lines_, caret_), select);
    } else if (event == QKeySequence::MoveToNextChar || event == QKeySequence::SelectNextChar) {
        moveCaret(LogCaret::next(lines_, caret_), select);
    } else if (event == QKeySequence::MoveToPreviousLine || event == QKeySequence::SelectPreviousLine) {
        moveVertically(-1, false);
    } else if (event == QKeySequence::MoveToNextLine || event == QKeySequence::SelectNextLine) {
        moveVertically(1, false);
    } else if (event == QKeySequence::MoveToPreviousPage || event == QKeySequence::SelectPreviousPage) {
        moveVertically(-page, true);
    } else if (event == QKeySequence::MoveToNextPage || event == QKeySequence::SelectNextPage) {
        moveVertically(page, true);
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The log's own line breaks are CR LF, so a typed one is too.
        replaceSelection(u"\r\n");
    } else if (event->key() == Qt::Key_Backspace) {
        removeBackwards();
    } else if (event->key() == Qt::Key_Delete) {
        removeForwards();
    } else if (typesText(event)) {
        replaceSelection(event->text());
    } else {
        // Keys without a use here go to the base class, and the return skips the accept below so
        // that a parent can still receive them.
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void LogView::inputMethodEvent(QInputMethodEvent* event) {
    // Composed characters (dead keys, input methods) arrive here instead of as key presses.
    if (!event->commitString().isEmpty()) replaceSelection(event->commitString());
    event->accept();
}

QVariant LogView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImCursorRectangle: {
        const LogRowPlace place = rows_.placeOf(lines_, caret_);
        // Gives the input method the caret's place in the viewport, by which it can position its
        // own window.
        return QRect(textMargin + qFloor(qreal(place.column) * characterWidth_), rowTop(place.row), 1,
                     rowHeight_);
    }
    case Qt::ImEnabled:
        return true;
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    lastMousePoint_ = event->position().toPoint();
    selecting_ = true;
    // With Shift the old anchor stays and the selection reaches to the clicked place; otherwise a
    // new one begins there.
    moveCaret(positionAtPoint(lastMousePoint_), event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || !(event->buttons() & Qt::LeftButton)) return;
    lastMousePoint_ = event->position().toPoint();
    const bool outside = lastMousePoint_.y() < 0 || lastMousePoint_.y() >= viewport()->height();
    // The timer is started once per excursion. Starting it again on each mouse move would keep
    // postponing its tick.
    if (outside && !selectScroll_.isActive())
        selectScroll_.start(selectScrollMilliseconds, this);
    else if (!outside)
        selectScroll_.stop();
    moveCaret(positionAtPoint(lastMousePoint_), true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !selecting_) return;
    selecting_ = false;
    selectScroll_.stop();
    // The selection is published when the drag ends rather than on each move, which avoids
    // rewriting the clipboard all the time.
    publishSelection();
}

void LogView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const auto [first, last] = LogCaret::wordAt(lines_, positionAtPoint(event->position().toPoint()));
    // Ends the drag so that a slight move before the release does not change the selected word.
    // The release handler then returns early, so publishing happens here.
    selecting_ = false;
    setSelection(first, last);
    publishSelection();
}

void LogView::contextMenuEvent(QContextMenuEvent* event) {
    // exec returns once the menu has closed, after which the pointer frees it; the parent alone
    // would keep every menu until the view itself goes.
    const std::unique_ptr<QMenu> menu(createContextMenu(this));
    menu->exec(event->globalPos());
}

void LogView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret starts visible so that it can be seen at once rather than after the first tick.
    caretOn_ = true;
    restartCaretBlink();
    viewport()->update();
}

void LogView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // The visible flag can stay as it is, because painting also asks for the focus.
    caretBlink_.stop();
    viewport()->update();
}

void LogView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == caretBlink_.timerId()) {
        caretOn_ = !caretOn_;
        // A blink repaints just the caret's row.
        updateRowsFrom(rows_.placeOf(lines_, caret_).row, 1);
    } else if (event->timerId() == selectScroll_.timerId()) {
        scrollWhileSelecting();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// Also true when all rows fit, as value and maximum are then both 0; a log that outgrows the view
// therefore begins to follow its tail.
bool LogView::atEnd() const {
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

void LogView::measureFont() {
    const QFontMetricsF metrics(font());
    const qreal narrow = metrics.horizontalAdvance(u'i');
    const qreal wide = metrics.horizontalAdvance(u'W');
    const qreal digit = metrics.horizontalAdvance(u'0');
    // Equal widths of a narrow letter, a wide one and a digit are taken as the sign of a fixed
    // pitch, which allows a run to be drawn in one call.
    fixedPitch_ = qFuzzyCompare(narrow, wide) && qFuzzyCompare(wide, digit);
    characterWidth_ = fixedPitch_ ? digit : std::max(wide, metrics.maxWidth());
    // Character width and row height are divisors elsewhere, so neither may be zero.
    if (characterWidth_ <= 0) characterWidth_ = 1;
    rowHeight_ = std::max(1, qCeil(metrics.lineSpacing()));
    ascent_ = qCeil(metrics.ascent());
}

// With a width of 804 and characters of 8 the result is 800 / 8 = 100 columns. A view narrower
// than one character still gets one.
qsizetype LogView::columnsForWidth() const {
    const qreal usable = viewport()->width() - 2 * textMargin;
    return std::max<qsizetype>(1, qFloor(usable / characterWidth_));
}

void LogView::wrapToWidth() {
    const qsizetype columns = columnsForWidth();
    const bool followEnd = atEnd();
    if (columns != rows_.columns()) {
        // The text position at the top is read under the old wrapping. After the rebuild the view
        // goes to the row that now holds it, since the old row number would point at different
        // text.
        const qsizetype topPosition = rows_.rowStart(lines_, firstVisibleRow());
        rows_.rebuild(lines_, columns);
        updateScrollRange(followEnd);
        if (!followEnd)
            verticalScrollBar()->setValue(
                int(std::min<qsizetype>(rows_.placeOf(lines_, topPosition).row, INT_MAX)));
    } else {
        updateScrollRange(followEnd);
    }
}

// The caller decides followEnd beforehand, because the new range changes what atEnd reports.
void LogView::updateScrollRange(bool followEnd) {
    QScrollBar* bar = verticalScrollBar();
    const qsizetype visible = visibleRowCount();
    // The scroll value is the top row: 100 rows with 30 visible give a maximum of 70, which puts
    // the last row at the bottom.
    const qsizetype maximum = std::clamp<qsizetype>(rows_.rowCount() - visible, 0, INT_MAX);
    bar->setSingleStep(1);
    bar->setPageStep(int(std::min<qsizetype>(visible, INT_MAX)));
    // A new range can show or hide the scroll bar once the scroll area lays itself out again; the view
    // then gets narrower or wider and resizeEvent wraps the text anew.
    bar->setRange(0, int(maximum));
    if (followEnd) bar->setValue(bar->maximum());
}

void LogView::showCaret() {
    const qsizetype row = rows_.placeOf(lines_, caret_).row;
    const qsizetype top = firstVisibleRow();
    const qsizetype visible = visibleRowCount();
    // Scrolls no further than needed. With 30 visible rows, a caret on row 45 below the view makes
    // 45 - 30 + 1 = 16 the top row; one already in view scrolls nothing.
    if (row < top)
        verticalScrollBar()->setValue(int(std::min<qsizetype>(row, INT_MAX)));
    else if (row >= top + visible)
        verticalScrollBar()->setValue(int(std::min<qsizetype>(row - visible + 1, INT_MAX)));
    // Restarting the blink in its visible phase keeps the caret in sight while it moves.
    caretOn_ = true;
    restartCaretBlink();
    viewport()->update();
}

void LogView::restartCaretBlink() {
    caretBlink_.stop();
    // The flash time covers a full cycle, so each phase gets half. A value of zero or less means a
    // caret that does not blink.
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0) caretBlink_.start(flash / 2, this);
}

void LogView::moveCaret(qsizetype position, bool extendSelection) {
    caret_ = lines_.caretPosition(position);
    if (!extendSelection) anchor_ = caret_;
    wantedColumn_ = -1;
    showCaret();
}

void LogView::replaceSelection(QStringView text) {
    // Typing, pasting and deleting all come through here; an empty text deletes. The ends are
    // ordered first because the anchor may lie behind the caret.
    const qsizetype from = lines_.caretPosition(std::min(anchor_, caret_));
    const qsizetype to = lines_.caretPosition(std::max(anchor_, caret_));
    if (from == to && text.isEmpty()) return;
    rows_.update(lines_, lines_.replace(from, to, text));
    // Set before the bound is applied, because keepWithinBound shifts the caret along with the
    // text. The correction covers inserted text that ends in CR in front of an existing LF.
    caret_ = lines_.caretPosition(from + text.size());
    anchor_ = caret_;
    wantedColumn_ = -1;
    keepWithinBound();
    // Needed because keepWithinBound returns without touching the range while the text is short
    // enough. The end is not followed; showCaret scrolls to the edit instead.
    updateScrollRange(false);
    showCaret();
}

void LogView::removeBackwards() {
    // Without a selection the step to the previous position becomes one, so a CR LF goes as a
    // whole. At the start of the text the range stays empty and nothing is replaced.
    if (caret_ == anchor_) anchor_ = LogCaret::previous(lines_, caret_);
    replaceSelection({});
}

void LogView::removeForwards() {
    if (caret_ == anchor_) anchor_ = LogCaret::next(lines_, caret_);
    replaceSelection({});
}

void LogView::publishSelection() const {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // This is the separate selection clipboard of systems such as X11, pasted with the middle
    // button; elsewhere the check skips it.
    if (caret_ != anchor_ && clipboard->supportsSelection())
        clipboard->setText(selectedText(), QClipboard::Selection);
}

qsizetype LogView::positionAtPoint(QPoint point) const {
    // Rounding down matters above the text: with rows of 15, y -5 gives -7 / 15 and thus row -1,
    // where integer division would give 0.
    const qsizetype rowOffset = qFloor(qreal(point.y() - textMargin) / rowHeight_);
    const qsizetype row = std::clamp<qsizetype>(firstVisibleRow() + rowOffset, 0, rows_.rowCount() - 1);
    // Rounding picks the nearer gap between characters: at a width of 8, a point 13 pixels into
    // the text gives column 2.
    const qsizetype column = std::max<qsizetype>(0, qRound(qreal(point.x() - textMargin) / characterWidth_));
    return rows_.positionAt(lines_, row, column);
}

int LogView::rowTop(qsizetype row) const {
    const qint64 top = textMargin + qint64(row - firstVisibleRow()) * rowHeight_;
    // Rows far out of view are held to half the int range, which leaves callers room to add
    // heights.
    return int(std::clamp<qint64>(top, INT_MIN / 2, INT_MAX / 2));
}

void LogView::updateRowsFrom(qsizetype row, qsizetype count) {
    const int height = viewport()->height();
    const int top = std::max(0, rowTop(row));
    // A positive count limits the area to that many rows; otherwise it reaches down to the
    // viewport's bottom edge.
    const qint64 bottom = count > 0 ? qint64(rowTop(row)) + count * rowHeight_ : height;
    if (top >= height || bottom <= 0) return;
    viewport()->update(QRect(0, top, viewport()->width(), int(std::min<qint64>(bottom, height) - top)));
}

// Runs on each timer tick, because a mouse held still outside the view sends no move events. The
// last known point is evaluated again after the scroll, so the selection grows with it.
void LogView::scrollWhileSelecting() {
    QScrollBar* bar = verticalScrollBar();
    if (lastMousePoint_.y() < 0)
        bar->setValue(bar->value() - 1);
    else if (lastMousePoint_.y() >= viewport()->height())
        bar->setValue(bar->value() + 1);
    else
        selectScroll_.stop();
    moveCaret(positionAtPoint(lastMousePoint_), true);
}
