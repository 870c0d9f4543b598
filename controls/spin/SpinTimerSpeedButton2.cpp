// The auto-repeating arrow button: its repeat timer and the press and release handling.
#include "controls/spin/SpinTimerSpeedButton2.h"

#include <QMouseEvent>
#include <QTimer>

TTimerSpeedButton2::TTimerSpeedButton2(QWidget* parent) : QToolButton(parent) {
    // Flat: the raised border shows only under the mouse. The button never takes the focus,
    // so the keyboard stays with the box it belongs to.
    setAutoRaise(true);
    setFocusPolicy(Qt::NoFocus);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
}

void TTimerSpeedButton2::RepeatTimerTick() {
    if (FRepeatTimer) FRepeatTimer->setInterval(RepeatIntervalMs);
    // isDown() is true only while the left button is held and the mouse is over the button:
    // the base class clears it when the mouse leaves and sets it again when it returns.
    if (isDown()) Q_EMIT clicked(isChecked());
}

void TTimerSpeedButton2::mousePressEvent(QMouseEvent* event) {
    // The base class presses the button and emits pressed(), which the pair uses to move the
    // focus to its box before the first step.
    QToolButton::mousePressEvent(event);
    if (event->button() != Qt::LeftButton) return;
    if (!FRepeatTimer) {
        FRepeatTimer = new QTimer(this);
        connect(FRepeatTimer, &QTimer::timeout, this, &TTimerSpeedButton2::RepeatTimerTick);
    }
    FRepeatTimer->setInterval(FirstRepeatDelayMs);
    FRepeatTimer->start();
}

void TTimerSpeedButton2::mouseReleaseEvent(QMouseEvent* event) {
    // Stopped first so that no repeat can slip in after the release's own click; the base
    // class clicks only when the mouse is released over the button.
    if (FRepeatTimer) FRepeatTimer->stop();
    QToolButton::mouseReleaseEvent(event);
}
