// Makes a picture's key colour transparent.
#include "controls/TransparentColour.h"

QImage WithTransparentColour(const QImage& picture) {
    if (picture.isNull()) return {};
    QImage result = picture.convertToFormat(QImage::Format_ARGB32);
    // Only the colour counts: a picture that already has an alpha channel keys the same way.
    const QRgb key = result.pixel(0, result.height() - 1) & RGB_MASK;
    for (int y = 0; y < result.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(result.scanLine(y));
        for (int x = 0; x < result.width(); ++x) {
            if ((line[x] & RGB_MASK) == key) line[x] = qRgba(0, 0, 0, 0);
        }
    }
    return result;
}
