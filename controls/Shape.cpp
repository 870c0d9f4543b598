// Drawing and press reporting of the circle shape.
#include "controls/Shape.h"

#include <QMouseEvent>
#include <QPainter>

TShape::TShape(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TShape::SetBrushColor(const QColor& colour) {
    brushColor_ = colour;
    update();
}

void TShape::SetOutline(bool outline) {
    outline_ = outline;
    update();
}

void TShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setBrush(brushColor_);
    if (outline_) {
        painter.setPen(QPen(Qt::black, 1));
        // A cosmetic pen draws one pixel right of and below the rectangle it is given.
        painter.drawEllipse(QRect(0, 0, width() - 1, height() - 1));
    } else {
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(rect());
    }
}

void TShape::mousePressEvent(QMouseEvent* event) {
    ReportPress(event);
}

// Qt delivers the second press of a double click as a double-click event instead of a
// press; it is still a press of the shape.
void TShape::mouseDoubleClickEvent(QMouseEvent* event) {
    ReportPress(event);
}

void TShape::ReportPress(QMouseEvent* event) {
    const QPoint position = event->position().toPoint();
    emit MouseDown(this, event->button(), event->modifiers(), position.x(), position.y());
}
