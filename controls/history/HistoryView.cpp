// HistoryView: drawing the traces column by column from the store's summary, and the mouse
// and keyboard that move the view and the cursor.
#include "controls/history/HistoryView.h"

#include "controls/history/HistoryViewAccessible.h"
#include "history/HistoryExport.h"

#include <QAccessible>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using namespace varnek::history;

namespace {

// Puts incoming snapshots into the store and paints the shown module's from two numbers: viewEnd_,
// the time at the plot's right edge, and microsecondsPerPixel_. Wheel, drag and arrow keys change
// these through setView(), which also ends following; while following, each new snapshot of the
// shown module moves viewEnd_ along. xOfTime() and timeAtX() convert between times and pixel
// columns for painting and input alike. Changes of the cursor go through announceCursor(), which
// keeps the accessible text in step with it. Times are whole microseconds.
constexpr int kLabelWidth = 76;
constexpr int kAxisHeight = 18;
constexpr int kRowHeight = 16;
constexpr int kStatusRowHeight = 22;
// Levels lie this far inside their row's band.
constexpr int kLevelInset = 3;
// The zoom's limits: a microsecond to a quarter of an hour a pixel column.
constexpr double kFinestZoom = 1;
constexpr double kCoarsestZoom = 900e6;
// A press that moves no further than this sets the cursor instead of dragging.
constexpr int kClickSlack = 3;

const QColor kPlotBackground(255, 255, 255);
const QColor kStripeBackground(244, 246, 250);
const QColor kGridColour(220, 220, 220);
const QColor kCursorColour(230, 120, 0);
// Outputs, inputs, external inputs and ST, each in its own colour.
const QColor kGroupColours[] = {QColor(170, 0, 0), QColor(0, 120, 0), QColor(0, 0, 170), QColor(0, 0, 0)};

// Rows 0 to 23 come in three groups of eight; ST, row 24, gives 24 / 8 = 3, the last colour.
QColor rowColour(int row) {
    return kGroupColours[row / 8];
}

// 1, 2 or 5 times a power of ten microseconds, at least `least`.
std::int64_t niceStep(double least) {
    std::int64_t power = 1;
    for (;;) {
        // The factors rise, so the first hit is the smallest fitting step: for 2,200,000 the
        // values 1,000,000 and 2,000,000 fail and 5,000,000 is returned.
        for (const std::int64_t factor : {1, 2, 5})
            if (double(power * factor) >= least) return power * factor;
        power *= 10;
    }
}

// Shows only the digits the step needs. Ticks are multiples of the step, and a step of a second or
// more is a whole number of seconds, so nothing is cut off. Below a millisecond, hours and minutes
// give way to three microsecond digits, padded so that 7 reads 007.
QString clockText(std::int64_t time, std::int64_t step) {
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(time / 1000);
    if (step >= 1'000'000) return moment.toString(QStringLiteral("hh:mm:ss"));
    if (step >= 1'000) return moment.toString(QStringLiteral("hh:mm:ss.zzz"));
    return moment.toString(QStringLiteral("ss.zzz")) +
           QStringLiteral("%1").arg(time % 1000, 3, 10, QLatin1Char('0'));
}

} // namespace

HistoryView::HistoryView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt no longer clears the background before a paint, so paintEvent() has to fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Stands before announceCursor(), which may already ask for this widget's accessible interface
    // and its children.
    HistoryViewAccessible::installFactory();
    setAccessibleName(QStringLiteral("Verlauf"));
    announceCursor();
}

QSize HistoryView::sizeHint() const {
    return {529, kAxisHeight + 24 * kRowHeight + kStatusRowHeight + 2};
}

QString HistoryView::rowName(int row) {
    return row < kTraceCount ? QString::fromStdString(traceName(row)) : QStringLiteral("ST");
}

void HistoryView::addSnapshot(std::uint8_t module, std::int64_t time, const varnek::SnapshotBytes& values,
                              bool afterGap) {
    // Read before add(), so that a changed count afterwards shows that the shown module lost
    // snapshots.
    const std::size_t shownBefore = shownHistory().count();
    store_.add(module, time, values, afterGap);
    if (module != shownModule_) {
        // Another module's snapshot changes the picture only when it took the place of some of
        // the shown module's oldest ones.
        if (shownHistory().count() != shownBefore) {
            update();
            emit historyChanged();
        }
        return;
    }
    // Assigned directly because setView() would end following. When the operator has scrolled
    // away, the view stays at its time and only the data grows.
    if (following_) viewEnd_ = followingEnd();
    update();
    emit historyChanged();
}

// The cursor is reset before it is announced, so the text says that none is set. viewEnd_ keeps
// its old value until the next snapshot of the shown module moves it.
void HistoryView::clear() {
    store_.clear();
    cursorTime_.reset();
    following_ = true;
    announceCursor();
    update();
    emit historyChanged();
}

void HistoryView::showModule(std::uint8_t module) {
    // Choosing the module already shown keeps the cursor and the scroll position.
    if (module == shownModule_) return;
    shownModule_ = module;
    cursorTime_.reset();
    announceCursor();
    // Needs shownModule_ already changed, as it looks up the newest snapshot in shownHistory().
    follow();
    emit historyChanged();
}

// Ends following for every caller; one that wants to keep it, like zoomAround(), has to note
// following_ first and call follow() afterwards.
void HistoryView::setView(std::int64_t end, double microsecondsPerPixel) {
    viewEnd_ = end;
    microsecondsPerPixel_ = std::clamp(microsecondsPerPixel, kFinestZoom, kCoarsestZoom);
    following_ = false;
    update();
}

void HistoryView::follow() {
    following_ = true;
    // An empty history has no last time to go to; the view then stays until addSnapshot() moves
    // it.
    if (!shownHistory().empty()) viewEnd_ = followingEnd();
    update();
}

// The newest snapshot in the plot's last pixel column.
std::int64_t HistoryView::followingEnd() const {
    // The plot's right edge is exclusive, so a snapshot exactly at viewEnd_ would fall one column
    // outside. At 20,000 microseconds a column the end lies 20,000 past the snapshot, which puts
    // it at plot width - 1.
    return shownHistory().lastTime() + std::int64_t(std::ceil(microsecondsPerPixel_));
}

void HistoryView::setCursorTime(std::optional<std::int64_t> time) {
    cursorTime_ = time;
    announceCursor();
    update();
}

QString HistoryView::cursorText() const {
    if (!cursorTime_) return QStringLiteral("Kein Cursor gesetzt");
    const QString when =
        QDateTime::fromMSecsSinceEpoch(*cursorTime_ / 1000).toString(QStringLiteral("hh:mm:ss.zzz"));
    const std::optional<Snapshot> held = shownHistory().valuesAt(*cursorTime_);
    if (!held) return QStringLiteral("Cursor %1: keine Daten").arg(when);
    // Row 0 is read from bit 23 and row 23 from bit 0, the order that cursorValue() and
    // drawTraces() use too.
    const std::uint32_t bits = traceBits(held->values);
    QStringList parts;
    for (int row = 0; row < kTraceCount; ++row)
        parts << QStringLiteral("%1 %2").arg(rowName(row)).arg((bits >> (23 - row)) & 1);
    // Only the digits pass through toUpper(), so the prefix stays a small "0x", as in 0x0A.
    parts << QStringLiteral("ST 0x") +
                 QStringLiteral("%1")
                     .arg(held->values[varnek::SnapshotIndex::status], 2, 16, QLatin1Char('0'))
                     .toUpper();
    return QStringLiteral("Cursor %1: %2").arg(when, parts.join(QStringLiteral(", ")));
}

QString HistoryView::cursorValue(int row) const {
    // A missing cursor and a cursor at a time without data end alike, as "-".
    const std::optional<Snapshot> held = cursorTime_ ? shownHistory().valuesAt(*cursorTime_) : std::nullopt;
    if (!held) return QStringLiteral("-");
    if (row < kTraceCount) return QString::number((traceBits(held->values) >> (23 - row)) & 1);
    return QStringLiteral("%1")
        .arg(held->values[varnek::SnapshotIndex::status], 2, 16, QLatin1Char('0'))
        .toUpper();
}

void HistoryView::announceCursor() {
    setAccessibleDescription(cursorText());
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
        // Each trace's value changes with the cursor.
        if (QAccessibleInterface* view = QAccessible::queryAccessibleInterface(this)) {
            // Relies on the accessible interface having a child at each index from 0 to 24, in the
            // order of the rows.
            for (int row = 0; row < kRowCount; ++row) {
                QAccessibleEvent changed(view->child(row), QAccessible::DescriptionChanged);
                QAccessible::updateAccessibility(&changed);
            }
        }
    }
}

// The height is fixed and only the width follows the widget. It is kept at 1 or more because a
// widget narrower than the labels would otherwise hand zoomAround() a reversed range to clamp to.
QRect HistoryView::plotRect() const {
    return QRect(kLabelWidth, kAxisHeight, std::max(1, width() - kLabelWidth),
                 24 * kRowHeight + kStatusRowHeight);
}

QRect HistoryView::rowRect(int row) const {
    const QRect plot = plotRect();
    if (row < kTraceCount) return QRect(plot.left(), plot.top() + row * kRowHeight, plot.width(), kRowHeight);
    return QRect(plot.left(), plot.top() + kTraceCount * kRowHeight, plot.width(), kStatusRowHeight);
}

// Rounds down instead of towards zero: a time half a column before the plot gives plot.left() - 1,
// not plot.left(). The result is not limited to the plot, so callers check it before drawing.
int HistoryView::xOfTime(std::int64_t time) const {
    const QRect plot = plotRect();
    const double start = double(viewEnd_) - microsecondsPerPixel_ * plot.width();
    return plot.left() + int(std::floor((double(time) - start) / microsecondsPerPixel_));
}

std::int64_t HistoryView::timeAtX(int x) const {
    const QRect plot = plotRect();
    // QRect::right() is the last column inside the plot, so the edge that belongs to viewEnd_ is
    // right() + 1. The result is the time at the left border of column x.
    return viewEnd_ - std::int64_t(std::llround(microsecondsPerPixel_ * (plot.right() + 1 - x)));
}

void HistoryView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    const QRect plot = plotRect();
    painter.fillRect(plot, kPlotBackground);
    for (int row = 0; row < kRowCount; row += 2)
        painter.fillRect(rowRect(row), kStripeBackground);
    // The order is the stacking: grid lines lie under the traces, and the cursor line lies over
    // both.
    drawTimeAxis(painter, plot);
    drawTraces(painter, plot);
    if (cursorTime_) {
        const int x = xOfTime(*cursorTime_);
        if (x >= plot.left() && x <= plot.right())
            painter.fillRect(x, plot.top(), 1, plot.height(), kCursorColour);
    }
    drawLabels(painter);
    if (hasFocus()) {
        painter.setPen(palette().highlight().color());
        // A one-pixel pen draws one pixel beyond the rectangle's width and height, hence the -1
        // that keeps the frame inside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void HistoryView::drawTimeAxis(QPainter& painter, const QRect& plot) const {
    // Keeps ticks at least 110 pixels apart. At 20,000 microseconds a column that asks for
    // 2,200,000, and the step of 5,000,000 sets them 250 pixels apart.
    const std::int64_t step = niceStep(110 * microsecondsPerPixel_);
    const std::int64_t start = timeAtX(plot.left());
    std::int64_t tick = (start / step) * step;
    // The division drops the remainder: from a start of 12 s and a step of 5 s the tick is 10 s
    // and moves on to 15 s. A negative start of -12 s gives -10 s, which is already in view.
    if (tick < start) tick += step;
    painter.setPen(palette().windowText().color());
    for (; tick <= viewEnd_; tick += step) {
        const int x = xOfTime(tick);
        painter.fillRect(x, plot.top(), 1, plot.height(), kGridColour);
        painter.fillRect(x, plot.top() - 4, 1, 4, palette().windowText());
        painter.drawText(QRect(x + 3, 0, 120, kAxisHeight - 2), Qt::AlignLeft | Qt::AlignVCenter,
                         clockText(tick, step));
    }
}

void HistoryView::drawTraces(QPainter& painter, const QRect& plot) const {
    const std::int64_t start = timeAtX(plot.left());
    const std::vector<Column> columns =
        summarizeColumns(shownHistory(), start, microsecondsPerPixel_, plot.width());
    const int count = int(columns.size());

    for (int row = 0; row < kTraceCount; ++row) {
        const QRect band = rowRect(row);
        const int high = band.top() + kLevelInset, low = band.bottom() - kLevelInset;
        const std::uint32_t mask = std::uint32_t{1} << (23 - row);
        const QColor colour = rowColour(row);
        // Runs of one level are drawn as one line; a column holding both levels is an edge.
        enum Level { None, High, Low, Both };
        Level previous = None;
        int runStart = 0;
        // The end is exclusive. Runs without data or with both levels get no horizontal line.
        auto endRun = [&](int end) {
            if (previous == High || previous == Low)
                painter.fillRect(plot.left() + runStart, previous == High ? high : low, end - runStart, 1,
                                 colour);
        };
        // Goes one step past the last column, where the level is None, so that the last run is
        // closed and drawn too.
        for (int x = 0; x <= count; ++x) {
            Level level = None;
            if (x < count && columns[x].hasData) {
                const bool isHigh = columns[x].high & mask, isLow = columns[x].low & mask;
                level = isHigh && isLow ? Both : isHigh ? High : Low;
            }
            // Drawn in each such column, not just at a change, so a trace that toggles faster than
            // the columns can show becomes a solid block.
            if (level == Both) painter.fillRect(plot.left() + x, high, 1, low - high + 1, colour);
            // A change at a column's border: the edge stands at the first column of the new level.
            else if ((previous == High && level == Low) || (previous == Low && level == High))
                painter.fillRect(plot.left() + x, high, 1, low - high + 1, colour);
            // For the columns High, High, Both, Low the high line covers columns 0 and 1, the edge
            // stands in column 2 and the low line starts at 3, with no second edge.
            if (level != previous) {
                endRun(x);
                previous = level;
                runStart = x;
            }
        }
    }

    // ST as a value row: two lines around each stretch of one value, a mark at each change,
    // the value written where the stretch is wide enough.
    const QRect band = rowRect(kTraceCount);
    const int top = band.top() + kLevelInset, bottom = band.bottom() - kLevelInset;
    const QColor colour = rowColour(kTraceCount);
    painter.setPen(colour);
    const QFontMetrics metrics(font());
    // -1 stands for no open stretch, as 0 is a valid column; endRun() may therefore be called
    // repeatedly across a gap.
    int runStart = -1;
    std::uint8_t runValue = 0;
    auto endRun = [&](int end) {
        if (runStart < 0) return;
        painter.fillRect(plot.left() + runStart, top, end - runStart, 1, colour);
        painter.fillRect(plot.left() + runStart, bottom, end - runStart, 1, colour);
        const QString text = QStringLiteral("%1").arg(runValue, 2, 16, QLatin1Char('0')).toUpper();
        if (metrics.horizontalAdvance(text) + 6 < end - runStart)
            painter.drawText(QRect(plot.left() + runStart, top, end - runStart, bottom - top),
                             Qt::AlignCenter, text);
        runStart = -1;
    };
    for (int x = 0; x <= count; ++x) {
        const Column* column = x < count && columns[x].hasData ? &columns[x] : nullptr;
        // Closes the old stretch before the column is looked at further, and the extra step at x
        // == count closes the last one.
        if (!column || column->statusChanged || (runStart >= 0 && column->status != runValue)) endRun(x);
        if (!column) continue;
        // With 05, a changing column and then 07, marks stand at columns 1 and 2: the changing
        // column and the first one of the new value. The stretch of 07 starts at column 2.
        if (column->statusChanged ||
            (x > 0 && columns[x - 1].hasData && columns[x - 1].status != column->status) ||
            (x > 0 && columns[x - 1].statusChanged))
            painter.fillRect(plot.left() + x, top, 1, bottom - top + 1, colour);
        // A column in which ST changed has no single value to write, so a stretch begins at the
        // next steady one.
        if (column->statusChanged) continue;
        if (runStart < 0) {
            runStart = x;
            runValue = column->status;
        }
    }
}

void HistoryView::drawLabels(QPainter& painter) const {
    painter.fillRect(QRect(0, kAxisHeight, kLabelWidth, height() - kAxisHeight), palette().window());
    for (int row = 0; row < kRowCount; ++row) {
        const QRect band = rowRect(row);
        const QRect label(4, band.top(), kLabelWidth - 8, band.height());
        painter.setPen(rowColour(row));
        painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, rowName(row));
        if (cursorTime_) painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, cursorValue(row));
    }
}

void HistoryView::zoomAround(int x, double factor) {
    const QRect plot = plotRect();
    // right() + 1 is allowed because it stands for viewEnd_ itself; a pointer over the labels
    // counts as the plot's left edge.
    x = std::clamp(x, plot.left(), plot.right() + 1);
    const double anchor = double(timeAtX(x));
    // Limited here although setView() does it again, because the new end is computed from it; with
    // an unlimited zoom the view would slide sideways at the limits. For x 100 columns before the
    // edge, going from 20,000 to 25,000 moves the end 500,000 microseconds later.
    const double zoom = std::clamp(microsecondsPerPixel_ * factor, kFinestZoom, kCoarsestZoom);
    // The time under x stays under x.
    const auto end = std::int64_t(std::llround(anchor + zoom * (plot.right() + 1 - x)));
    // Noted now because setView() clears it.
    const bool wasFollowing = following_;
    setView(end, zoom);
    // Zooming about the newest snapshot keeps following it.
    if (wasFollowing && x > plot.right()) follow();
}

void HistoryView::scrollByPixels(int pixels) {
    // Positive pixels move towards later times.
    setView(viewEnd_ + std::int64_t(std::llround(pixels * microsecondsPerPixel_)), microsecondsPerPixel_);
}

void HistoryView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y();
    if (steps == 0) return;
    // One wheel notch is 120, so a notch forward multiplies the microseconds per pixel by 0.8 and
    // zooms in; smaller deltas zoom by a matching fraction.
    zoomAround(int(event->position().x()), std::pow(1.25, -steps / 120.0));
    event->accept();
}

void HistoryView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressAt_ = event->position().toPoint();
    // Each move is measured from the view at the press, so rounding does not add up during a drag.
    pressViewEnd_ = viewEnd_;
    dragged_ = false;
}

void HistoryView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    const int dx = event->position().toPoint().x() - pressAt_->x();
    // Once the slack is exceeded the drag goes on, even when the pointer comes back to where it
    // was pressed.
    if (!dragged_ && std::abs(dx) <= kClickSlack) return;
    dragged_ = true;
    // Dragging to the right brings earlier times into view.
    setView(pressViewEnd_ - std::int64_t(std::llround(dx * microsecondsPerPixel_)), microsecondsPerPixel_);
}

void HistoryView::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressAt_) return;
    // A click on the labels or the time axis leaves the cursor alone.
    if (!dragged_ && plotRect().contains(event->position().toPoint()))
        setCursorTime(timeAtX(event->position().toPoint().x()));
    pressAt_.reset();
}

void HistoryView::keyPressEvent(QKeyEvent* event) {
    const QRect plot = plotRect();
    // An eighth of the plot, but at least one pixel so that the arrows still move a very narrow
    // view.
    const int page = std::max(1, plot.width() / 8);
    // Zooming from the keyboard keeps the cursor in place when it is in view, else the right edge.
    int anchor = plot.right() + 1;
    if (cursorTime_) {
        const int x = xOfTime(*cursorTime_);
        if (x >= plot.left() && x <= plot.right()) anchor = x;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        scrollByPixels(-page);
        break;
    case Qt::Key_Right:
        scrollByPixels(page);
        break;
    case Qt::Key_Plus:
        // The same factor as a wheel notch. With the right edge as anchor, zoomAround() also keeps
        // following.
        zoomAround(anchor, 1 / 1.25);
        break;
    case Qt::Key_Minus:
        zoomAround(anchor, 1.25);
        break;
    case Qt::Key_End:
        follow();
        break;
    case Qt::Key_Home:
        // Puts the oldest snapshot at the plot's left edge by setting the end one plot width after
        // it; with an empty history the key does nothing.
        if (!shownHistory().empty())
            setView(shownHistory().firstTime() + std::int64_t(microsecondsPerPixel_ * plot.width()),
                    microsecondsPerPixel_);
        break;
    default:
        // The base class ignores keys it does not use, which passes them on to the parent;
        // returning here avoids the accept() below.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}
