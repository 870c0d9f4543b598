// Where a control anchored to all four sides of its parent goes when the parent is resized:
// it keeps its distance to every edge, so it grows and shrinks with the parent.
#pragma once

#include <QRect>
#include <QSize>

QRect AnchoredToAllSides(const QRect& designed, const QSize& designedParent, const QSize& parent);
