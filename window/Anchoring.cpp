// Geometry of a control anchored to all four sides.
#include "window/Anchoring.h"

QRect AnchoredToAllSides(const QRect& designed, const QSize& designedParent, const QSize& parent) {
    const QSize growth = parent - designedParent;
    return {designed.topLeft(), designed.size() + growth};
}
