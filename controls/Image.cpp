// Drawing of the picture control.
#include "controls/Image.h"

#include "controls/TransparentColour.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    PrepareDrawnPicture();
}

void TImage::SetTransparent(bool transparent) {
    transparent_ = transparent;
    PrepareDrawnPicture();
}

void TImage::PrepareDrawnPicture() {
    drawn_ = transparent_ ? QPixmap::fromImage(WithTransparentColour(picture_.toImage())) : picture_;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawPixmap(0, 0, drawn_);
}
