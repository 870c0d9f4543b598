// Pictures stored with a transparent colour: the colour of a picture's bottom-left pixel
// is drawn as transparent, the way the glyphs, the photograph and the LED pictures come.
#pragma once

#include <QImage>
#include <QPixmap>

// The picture with every pixel of its bottom-left pixel's colour made fully transparent.
QImage WithTransparentColour(const QImage& picture);
