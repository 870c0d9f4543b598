// HistoryView: the traces of the page "Verlauf". It draws the 24 digital traces (outputs,
// inputs and external inputs, bits 7 to 0, labelled as on the board) and the status byte ST
// as a value row against time, from the snapshots of one module (the shown module) in its
// history store, which keeps every module's snapshots. It follows the
// newest snapshot live until the operator scrolls; the wheel zooms around the pointer,
// dragging scrolls, a click sets the cursor line whose values the labels show (and the
// accessibility interface reads). Keys: arrows scroll, + and - zoom, End follows again.
#pragma once

#include "history/ColumnSummary.h"
#include "history/HistoryStore.h"

#include <QWidget>
#include <optional>

class HistoryView : public QWidget {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);

    // Every module's snapshots.
    const varnek::history::HistoryStore& store() const { return store_; }
    // The snapshots of the module the view shows.
    const varnek::history::ModuleHistory& shownHistory() const { return store_.module(shownModule_); }
    void addSnapshot(std::uint8_t module, std::int64_t time, const varnek::SnapshotBytes& values,
                     bool afterGap);
    void clear();

    // The module whose snapshots are drawn (1 until set). Showing another module follows its
    // newest snapshot and clears the cursor.
    std::uint8_t shownModule() const { return shownModule_; }
    void showModule(std::uint8_t module);

    // What is in view: the time at the plot's right edge and the microseconds one pixel
    // column spans. Setting them stops following the newest snapshot.
    std::int64_t viewEnd() const { return viewEnd_; }
    double microsecondsPerPixel() const { return microsecondsPerPixel_; }
    void setView(std::int64_t end, double microsecondsPerPixel);
    bool following() const { return following_; }
    void follow();

    std::optional<std::int64_t> cursorTime() const { return cursorTime_; }
    void setCursorTime(std::optional<std::int64_t> time);
    // The values at the cursor as one line, trace by trace ("OUT7 1, ..., ST 0x05"), or a
    // note that no data is held there.
    QString cursorText() const;
    // The value of row r at the cursor: "1" or "0", ST in hexadecimal, "-" without data there.
    QString cursorValue(int row) const;

    // Geometry in the widget's coordinates: the plot area, the band of trace row r (0 = OUT7,
    // 23 = Extern0, 24 = ST) and the x of a time, so that tests can find what was drawn.
    QRect plotRect() const;
    QRect rowRect(int row) const;
    int xOfTime(std::int64_t time) const;
    std::int64_t timeAtX(int x) const;

    static constexpr int kRowCount = varnek::history::kTraceCount + 1;
    static QString rowName(int row);

signals:
    // The shown module's history changed (a snapshot of it added, the history cleared, another
    // module shown).
    void historyChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QSize sizeHint() const override;

private:
    std::int64_t followingEnd() const;
    void zoomAround(int x, double factor);
    void scrollByPixels(int pixels);
    void drawTimeAxis(QPainter& painter, const QRect& plot) const;
    void drawTraces(QPainter& painter, const QRect& plot) const;
    void drawLabels(QPainter& painter) const;
    void announceCursor();

    varnek::history::HistoryStore store_;
    std::uint8_t shownModule_ = 1;
    std::int64_t viewEnd_ = 0;
    double microsecondsPerPixel_ = 20'000;
    bool following_ = true;
    std::optional<std::int64_t> cursorTime_;
    // Dragging: where the press was and what was in view then.
    std::optional<QPoint> pressAt_;
    std::int64_t pressViewEnd_ = 0;
    bool dragged_ = false;
};
