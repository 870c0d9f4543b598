// Drawing of the picture control.
#include "controls/Image.h"

#include "controls/TransparentColour.h"
#include "controls/VectorPicture.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(const QPixmap& picture) {
    source_.clear();
    picture_ = picture;
    PrepareDrawnPicture();
}

void TImage::SetSource(const QString& path) {
    source_ = path;
    picture_ = QPixmap::fromImage(RenderVectorPicture(path));
    PrepareDrawnPicture();
}

void TImage::SetTransparent(bool transparent) {
    transparent_ = transparent;
    PrepareDrawnPicture();
}

void TImage::PrepareDrawnPicture() {
    if (!source_.isEmpty())
        drawn_ = {}; // rendered at the first paint, when the screen's pixel density is known
    else
        drawn_ = transparent_ ? QPixmap::fromImage(WithTransparentColour(picture_.toImage())) : picture_;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    // A vector picture is rendered again only when the window moves to a screen of another density.
    if (!source_.isEmpty() && (drawn_.isNull() || drawn_.devicePixelRatio() != devicePixelRatioF()))
        drawn_ = QPixmap::fromImage(RenderVectorPicture(source_, devicePixelRatioF()));
    QPainter painter(this);
    painter.drawPixmap(0, 0, drawn_);
}
