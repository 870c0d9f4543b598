// Draws the spin arrows pixel by pixel, so that they stay crisp at their tiny size.
#include "controls/spin/SpinGlyphs.h"

namespace varnek {

QImage SpinArrowImage(bool up) {
    QImage image(SpinGlyphWidth, SpinGlyphHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int row = 0; row < SpinGlyphHeight; ++row) {
        // Distance from the base row decides how far the row is indented.
        const int fromBase = up ? SpinGlyphHeight - 1 - row : row;
        for (int x = fromBase; x < SpinGlyphWidth - fromBase; ++x)
            image.setPixelColor(x, row, Qt::black);
    }
    return image;
}

QPixmap SpinUp2() {
    return QPixmap::fromImage(SpinArrowImage(true));
}

QPixmap SpinDown2() {
    return QPixmap::fromImage(SpinArrowImage(false));
}

} // namespace varnek
