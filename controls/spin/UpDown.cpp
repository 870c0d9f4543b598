// Stepping and layout of the up-down control.
#include "controls/spin/UpDown.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>

// Steps a whole number held in an edit box, or in the control itself when no box is associated.
// Arrow clicks, their auto-repeat and the Up and Down keys all end in Step, which reads the text
// afresh, has SteppedPosition compute the result and stores it in position_ and the box. position_
// is the fallback for text that is no number.
int SteppedPosition(const QString& text, int position, int step, int minimum, int maximum) {
    bool isNumber = false;
    const int typed = text.trimmed().toInt(&isNumber, 10);
    // Clamped before stepping too: within 0..100 a typed 250 steps down to 99, not to 100.
    const int start = std::clamp(isNumber ? typed : position, minimum, maximum);
    return std::clamp(start + step, minimum, maximum);
}

TUpDown::TUpDown(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    setFocusPolicy(Qt::TabFocus);
    for (QToolButton* button : {up_, down_}) {
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoRepeat(true); // held down, an arrow keeps stepping
    }
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    connect(up_, &QToolButton::clicked, this, [this] { Step(+1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void TUpDown::SetPosition(int position) {
    // Uses the range in force at this call and leaves the box's text alone.
    position_ = std::clamp(position, min_, max_);
}

void TUpDown::SetAssociate(QLineEdit* edit) {
    associate_ = edit;
    if (!edit) return;
    // The edit's position is relative to its parent, so the control needs the same parent to land
    // beside it.
    setGeometry(edit->x() + edit->width(), edit->y(), width(), edit->height());
}

void TUpDown::Step(int step) {
    const QString text = associate_ ? associate_->text() : QString::number(position_);
    position_ = SteppedPosition(text, position_, step, min_, max_);
    if (associate_) associate_->setText(QString::number(position_));
}

void TUpDown::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up) {
        Step(+1);
    } else if (event->key() == Qt::Key_Down) {
        Step(-1);
    } else {
        QWidget::keyPressEvent(event);
    }
}

void TUpDown::resizeEvent(QResizeEvent*) {
    const int upperHeight = height() / 2;
    up_->setGeometry(0, 0, width(), upperHeight);
    down_->setGeometry(0, upperHeight, width(), height() - upperHeight);
}
