// TTimerSpeedButton2: a flat arrow button that repeats its click while it is held down.
// The first repeat comes 400 ms after the press, the next ones every 100 ms.
#pragma once

#include <QToolButton>

class QTimer;

class TTimerSpeedButton2 : public QToolButton {
    Q_OBJECT
public:
    static constexpr int FirstRepeatDelayMs = 400;
    static constexpr int RepeatIntervalMs = 100;

    explicit TTimerSpeedButton2(QWidget* parent = nullptr);

    // The repeat timer; null until the first press creates it. It is a child of the button
    // and goes with it.
    QTimer* RepeatTimer() const { return FRepeatTimer; }

    // One tick of the repeat timer: later ticks come at the short interval, and the button
    // clicks once if it is held down with the mouse over it. Public so that a test can stand
    // in for the timer instead of waiting for it.
    void RepeatTimerTick();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QTimer* FRepeatTimer = nullptr;
};
