// The protocol log of the main window: a multi-line text in a fixed-pitch font that wraps at the right
// edge and whose append at the end costs the same however long the log and its last line already are.
#pragma once

#include "controls/log/LogLines.h"
#include "controls/log/LogRows.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPoint>
#include <QString>
#include <QStringView>

class QMenu;

// Only the rows in view are laid out and painted; where a line wraps is arithmetic, because every
// character takes one column of the font's character width.
class LogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    // The whole text, exactly as set, appended and typed ("\r\n" kept).
    QString text() const;
    // Replaces the text; the view stays at the end if it was there, the caret goes to the start.
    void setText(const QString& text);
    // Appends at the end without adding a line break; the view follows the end only if it was there.
    // A text longer than maximumLength() loses its oldest lines, see keepWithinBound().
    void append(QStringView text);
    qsizetype length() const;
    // Lines as shown: CR LF, a lone CR and a lone LF each end a line.
    qsizetype lineCount() const;
    // One line without its line break.
    QString line(qsizetype index) const;

    // Caret and selection as text positions; the selection runs between the anchor and the caret.
    qsizetype caretPosition() const { return caret_; }
    qsizetype anchorPosition() const { return anchor_; }
    void setSelection(qsizetype anchor, qsizetype caret);
    QString selectedText() const;
    // Rows the text takes at the current width, and how many characters fit on one row.
    qsizetype rowCount() const { return rows_.rowCount(); }
    qsizetype columnCount() const { return rows_.columns(); }
    // The row shown at the top of the view.
    qsizetype firstVisibleRow() const;
    qsizetype visibleRowCount() const;
    // The menu the context click shows, owned by the caller.
    QMenu* createContextMenu(QWidget* parent);

    // The longest text kept, in characters: far beyond any ordinary session, yet a far end that
    // floods the log for hours costs no more memory than this (two bytes a character).
    static constexpr qsizetype kDefaultMaximumLength = qsizetype(8) << 20;
    // The line that stands in for the lines dropped.
    static const QString droppedLinesMarker;
    qsizetype maximumLength() const { return maximumLength_; }
    void setMaximumLength(qsizetype length);

public slots:
    void copy() const;
    void selectAll();

protected:
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    bool atEnd() const;
    // Once the text is longer than the maximum, its oldest whole lines are dropped, down to three
    // quarters of it, and one marker line stands first instead. Dropping a quarter at a time keeps
    // the cost of an append flat: the drop's cost, in proportion to the text, is spread over the
    // quarter's appends that come before the next one. A single line longer than that (a far end
    // that floods without a command in between) loses its beginning up to a blank instead.
    void keepWithinBound();
    void measureFont();
    qsizetype columnsForWidth() const;
    // Wraps again when the number of columns changed, keeping the first row's text in view.
    void wrapToWidth();
    void updateScrollRange(bool followEnd);
    void showCaret();
    void restartCaretBlink();
    void moveCaret(qsizetype position, bool extendSelection);
    void replaceSelection(QStringView text);
    void removeBackwards();
    void removeForwards();
    void publishSelection() const;
    qsizetype positionAtPoint(QPoint point) const;
    // Top of a row on screen, relative to the viewport.
    int rowTop(qsizetype row) const;
    // Repaints `count` rows from `row` on, or all rows from it to the bottom when count is 0.
    void updateRowsFrom(qsizetype row, qsizetype count = 0);
    void scrollWhileSelecting();

    LogLines lines_;
    LogRows rows_;
    qsizetype caret_ = 0;
    qsizetype anchor_ = 0;
    // Column kept while moving up and down through shorter rows; -1 when none.
    qsizetype wantedColumn_ = -1;
    qreal characterWidth_ = 1;
    bool fixedPitch_ = true;
    int rowHeight_ = 1;
    int ascent_ = 0;
    bool caretOn_ = true;
    bool selecting_ = false;
    QPoint lastMousePoint_;
    QBasicTimer caretBlink_;
    QBasicTimer selectScroll_;
    qsizetype maximumLength_ = kDefaultMaximumLength;
};
