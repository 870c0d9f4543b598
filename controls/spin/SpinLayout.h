// Where the arrow buttons and the text go inside the spin box, and how low the box may be.
// Plain arithmetic on sizes, so the layout can be checked without showing a widget.
#pragma once

#include <QRect>
#include <QSize>

namespace varnek {

inline constexpr int SpinButtonPairWidth = 15;
// The sunken 3-D border of an edit box is two pixels thick on every side; the positions
// below are relative to the area inside it (the client area).
inline constexpr int SpinBorder3DWidth = 2;

// The button pair in the box's client coordinates, from the box's outer size. With the 3-D
// border it stands at width - 15 - 5, top 0, height - 4 high; without it at width - 15,
// top 1, height - 3 high.
QRect SpinButtonPairRect(QSize box, bool border3D);

// The two arrow buttons inside a pair of the given size: the upper one takes half the height
// (rounded down), the lower one the rest; both the full width, but at least 15 pixels.
struct SpinButtonHalves {
    QRect up;
    QRect down;
};
SpinButtonHalves SplitSpinButtonPair(QSize pair);

// The text area in client coordinates: from the left edge, the client width less the pair's
// width less 2, from the top to one pixel below the client area's bottom.
QRect SpinTextArea(QSize client, int pairWidth);

// The lowest the box may be: its font's cell height, plus a quarter (rounded down) of the
// smaller of the system font's and its own cell height, plus four system border heights, plus 2.
int SpinMinimumHeight(int fontCellHeight, int systemFontCellHeight, int systemBorderHeight);

} // namespace varnek
