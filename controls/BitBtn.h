// TBitBtn: a push button with a 16 x 16 picture 4 pixels from its left edge and the
// caption 4 pixels right of the picture. The glyph comes as one 32 x 16 picture holding
// the normal form (left) and the greyed form for the disabled state (right). A glyph given
// as an SVG source holds the normal form; it is drawn at the screen's pixel density and its
// greyed form is made from it.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPushButton>
#include <QRect>

// The two forms of a glyph, each with its key colour already transparent.
struct GlyphForms {
    QImage Normal;
    QImage Greyed;
};
// Splits a glyph picture into its forms; a picture holding one form only uses it for both.
GlyphForms SplitGlyph(const QImage& glyph);

// Where the picture and the caption go inside a button of the given size.
QRect GlyphRect(const QSize& button);
QRect CaptionRect(const QSize& button);

class TBitBtn : public QPushButton {
    Q_OBJECT
    Q_PROPERTY(QPixmap Glyph READ Glyph WRITE SetGlyph)
    Q_PROPERTY(QString GlyphSource READ GlyphSource WRITE SetGlyphSource)
public:
    explicit TBitBtn(QWidget* parent = nullptr);

    QPixmap Glyph() const { return glyph_; }
    void SetGlyph(const QPixmap& glyph);
    QString GlyphSource() const { return glyphSource_; }
    void SetGlyphSource(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap glyph_;
    GlyphForms forms_;
    QString glyphSource_;
};
