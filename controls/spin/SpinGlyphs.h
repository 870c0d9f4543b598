// The arrow pictures of the spin buttons (SpinUp2 and SpinDown2): black triangles of 9 x 4
// pixels on a transparent ground, drawn in code until the final artwork replaces them.
#pragma once

#include <QImage>
#include <QPixmap>

namespace varnek {

inline constexpr int SpinGlyphWidth = 9;
inline constexpr int SpinGlyphHeight = 4;

// The triangle as an image, pointing up or down; the base row spans the full 9 pixels and
// every row towards the tip is one pixel shorter on each side.
QImage SpinArrowImage(bool up);

QPixmap SpinUp2();
QPixmap SpinDown2();

} // namespace varnek
