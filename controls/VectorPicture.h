// Pictures drawn from SVG sources: rendered at the screen's device pixel ratio, so that the
// artwork stays crisp at any display scaling; their own transparency shows what lies below.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The SVG file's picture at its natural size times devicePixelRatio, tagged with that ratio
// (so it draws at its natural size in logical pixels). A null image when the file cannot be
// read or is no valid SVG.
QImage RenderVectorPicture(const QString& path, qreal devicePixelRatio = 1.0);

// The natural size of the SVG file's picture; empty when it cannot be read.
QSize VectorPictureSize(const QString& path);

// The greyed form of a glyph for the disabled state: every pixel grey, lighter than its
// colour's brightness and with its transparency kept, so the shape stays recognisable.
QImage GreyedForm(const QImage& normal);
