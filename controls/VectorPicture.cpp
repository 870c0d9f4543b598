// Rendering of the SVG artwork and the greyed form of a glyph.
#include "controls/VectorPicture.h"

#include <QPainter>
#include <QSvgRenderer>

// Renders SVG files through a QSvgRenderer opened anew on each call, and derives a glyph's grey
// form from its pixels.
QSize VectorPictureSize(const QString& path) {
    QSvgRenderer renderer(path);
    return renderer.isValid() ? renderer.defaultSize() : QSize();
}

QImage RenderVectorPicture(const QString& path, qreal devicePixelRatio) {
    QSvgRenderer renderer(path);
    if (!renderer.isValid() || renderer.defaultSize().isEmpty()) return {};
    // A 16 x 16 picture at a ratio of 1.5 gets 24 x 24 pixels.
    const QSize pixels = (QSizeF(renderer.defaultSize()) * devicePixelRatio).toSize();
    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(pixels)));
    }
    // Set only after painting: a painter on a tagged image scales its coordinates by the ratio,
    // and the rectangle in pixels above would come out too large.
    picture.setDevicePixelRatio(devicePixelRatio);
    return picture;
}

QImage GreyedForm(const QImage& normal) {
    if (normal.isNull()) return {};
    QImage greyed = normal.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < greyed.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(greyed.scanLine(y));
        for (int x = 0; x < greyed.width(); ++x) {
            const QRgb pixel = line[x];
            // Brightness squeezed into the upper half, the way disabled pictures look pale.
            const int grey = 128 + qGray(pixel) / 2;
            // Black turns into 128 and white into 128 + 127 = 255, so grey always fits a byte.
            line[x] = qRgba(grey, grey, grey, qAlpha(pixel));
        }
    }
    return greyed;
}
