// The accessible traces of the page "Verlauf".
#include "controls/history/HistoryViewAccessible.h"

#include "controls/history/HistoryView.h"

namespace {

// One trace: no widget of its own, a band of its view.
class TraceAccessible : public QAccessibleInterface {
public:
    TraceAccessible(QAccessibleInterface* parent, HistoryView* view, int row)
        : parent_(parent), view_(view), row_(row) {}
    // The QPointer turns null when the view is destroyed, so a trace that a client still holds
    // reports itself invalid instead of reaching into a dead widget.
    bool isValid() const override { return !view_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return parent_->window(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    // Texts are built on request from the view's current cursor, so nothing here needs refreshing
    // when the cursor moves. Kinds without a case give an empty string.
    QString text(QAccessible::Text kind) const override {
        if (!view_) return {};
        switch (kind) {
        case QAccessible::Name:
            return HistoryView::rowName(row_);
        case QAccessible::Value:
            return view_->cursorValue(row_);
        case QAccessible::Description:
            return HistoryView::rowName(row_) + QStringLiteral(" am Cursor: ") + view_->cursorValue(row_);
        default:
            return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}
    // The band supplies the vertical extent only; horizontally the rectangle covers the view's
    // full width from x 0, in screen coordinates as the accessibility interface expects.
    QRect rect() const override {
        if (!view_) return {};
        const QRect band = view_->rowRect(row_);
        return QRect(view_->mapToGlobal(QPoint(0, band.top())), QSize(view_->width(), band.height()));
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.readOnly = true;
        state.invisible = !view_ || !view_->isVisible();
        return state;
    }

private:
    QAccessibleInterface* parent_;
    QPointer<HistoryView> view_;
    int row_;
};

// Returning null for other objects lets Qt go on to its remaining factories.
QAccessibleInterface* makeAccessible(const QString&, QObject* object) {
    if (auto* view = qobject_cast<HistoryView*>(object)) return new HistoryViewAccessible(view);
    return nullptr;
}

} // namespace

HistoryViewAccessible::HistoryViewAccessible(HistoryView* view)
    : QAccessibleWidget(view, QAccessible::Graphic) {}

// Slots of traces that were never asked for are null and skipped. Deleting through the id also
// removes the trace from Qt's cache, which a plain delete would leave with a dangling pointer.
HistoryViewAccessible::~HistoryViewAccessible() {
    for (QAccessibleInterface* trace : traces_)
        if (trace) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(trace));
}

int HistoryViewAccessible::childCount() const {
    return HistoryView::kRowCount;
}

QAccessibleInterface* HistoryViewAccessible::child(int index) const {
    if (index < 0 || index >= HistoryView::kRowCount) return nullptr;
    // The vector gets its full size on first use and keeps it, so an index stays tied to its row.
    if (traces_.empty()) traces_.assign(HistoryView::kRowCount, nullptr);
    if (!traces_[std::size_t(index)]) {
        // The trace keeps a non-const parent pointer while this method is const, hence the cast.
        // The stored pointer is handed out again on later calls, which lets indexOfChild compare
        // addresses.
        auto* trace = new TraceAccessible(const_cast<HistoryViewAccessible*>(this),
                                          static_cast<HistoryView*>(widget()), index);
        QAccessible::registerAccessibleInterface(trace);
        traces_[std::size_t(index)] = trace;
    }
    return traces_[std::size_t(index)];
}

int HistoryViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
    for (std::size_t i = 0; i < traces_.size(); ++i)
        if (traces_[i] == child) return int(i);
    return -1;
}

QAccessibleInterface* HistoryViewAccessible::childAt(int x, int y) const {
    const auto* view = static_cast<const HistoryView*>(widget());
    const QPoint local = view->mapFromGlobal(QPoint(x, y));
    // Stretching the band's left edge to x 0 makes points to the left of it hit the trace as well.
    // A point outside these areas gives null.
    for (int row = 0; row < HistoryView::kRowCount; ++row)
        if (view->rowRect(row).adjusted(-view->rowRect(row).left(), 0, 0, 0).contains(local))
            return child(row);
    return nullptr;
}

void HistoryViewAccessible::installFactory() {
    // The static's initialiser runs on the first call only, so repeated calls do not install the
    // factory again.
    static const bool installed = [] {
        QAccessible::installFactory(makeAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}
