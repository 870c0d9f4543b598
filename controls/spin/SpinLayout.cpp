// Layout arithmetic of the spin box: button pair, arrow halves, text area, minimum height.
#include "controls/spin/SpinLayout.h"

#include <algorithm>

namespace varnek {

// Turns box, pair and font sizes into rectangles and a minimum height, from the arguments alone.
QRect SpinButtonPairRect(QSize box, bool border3D) {
    if (border3D) return {box.width() - SpinButtonPairWidth - 5, 0, SpinButtonPairWidth, box.height() - 4};
    return {box.width() - SpinButtonPairWidth, 1, SpinButtonPairWidth, box.height() - 3};
}

SpinButtonHalves SplitSpinButtonPair(QSize pair) {
    const int width = std::max(pair.width(), SpinButtonPairWidth);
    const int upHeight = pair.height() / 2;
    // The lower half takes the remainder, so no pixel row is lost: a height of 21 gives 10 and 11.
    return {QRect(0, 0, width, upHeight), QRect(0, upHeight, width, pair.height() - upHeight)};
}

QRect SpinTextArea(QSize client, int pairWidth) {
    return {0, 0, client.width() - pairWidth - 2, client.height() + 1};
}

int SpinMinimumHeight(int fontCellHeight, int systemFontCellHeight, int systemBorderHeight) {
    // Cell heights 16 and 13 with border height 1 give 16 + 3 + 4 + 2 = 25.
    return fontCellHeight + std::min(systemFontCellHeight, fontCellHeight) / 4 + 4 * systemBorderHeight + 2;
}

} // namespace varnek
