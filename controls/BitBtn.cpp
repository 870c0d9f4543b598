// Drawing of the glyph button: the style's bevel, then picture and caption left-aligned.
#include "controls/BitBtn.h"

#include "controls/TransparentColour.h"
#include "controls/VectorPicture.h"

#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace {
constexpr int kGlyphSize = 16;
constexpr int kMargin = 4;  // from the left edge to the picture
constexpr int kSpacing = 4; // from the picture to the caption
} // namespace

GlyphForms SplitGlyph(const QImage& glyph) {
    if (glyph.isNull()) return {};
    // Keyed as a whole: the bottom-left pixel of the full picture names the colour.
    const QImage keyed = WithTransparentColour(glyph);
    const int formWidth = glyph.width() >= 2 * glyph.height() ? glyph.width() / 2 : glyph.width();
    GlyphForms forms;
    forms.Normal = keyed.copy(0, 0, formWidth, glyph.height());
    forms.Greyed =
        formWidth < glyph.width() ? keyed.copy(formWidth, 0, formWidth, glyph.height()) : forms.Normal;
    return forms;
}

QRect GlyphRect(const QSize& button) {
    return {kMargin, (button.height() - kGlyphSize) / 2, kGlyphSize, kGlyphSize};
}

QRect CaptionRect(const QSize& button) {
    const int left = kMargin + kGlyphSize + kSpacing;
    return {left, 0, qMax(0, button.width() - left - kMargin), button.height()};
}

TBitBtn::TBitBtn(QWidget* parent) : QPushButton(parent) {}

void TBitBtn::SetGlyph(const QPixmap& glyph) {
    glyphSource_.clear();
    glyph_ = glyph;
    forms_ = SplitGlyph(glyph.toImage());
    update();
}

void TBitBtn::SetGlyphSource(const QString& path) {
    glyphSource_ = path;
    forms_ = {};
    // Glyph() keeps its two-form strip, the normal form at the left, at natural size.
    const QImage normal = RenderVectorPicture(path);
    QImage strip(normal.width() * 2, normal.height(), QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    if (!normal.isNull()) {
        QPainter painter(&strip);
        painter.drawImage(0, 0, normal);
        painter.drawImage(normal.width(), 0, GreyedForm(normal));
    }
    glyph_ = normal.isNull() ? QPixmap() : QPixmap::fromImage(strip);
    update();
}

void TBitBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    option.text.clear();
    option.icon = QIcon();
    painter.drawControl(QStyle::CE_PushButton, option);

    // A pressed button shows its face one pixel down and right.
    const QPoint shift = isDown() ? QPoint(1, 1) : QPoint();
    // A vector glyph is rendered again only when the window moves to a screen of another density.
    if (!glyphSource_.isEmpty() &&
        (forms_.Normal.isNull() || forms_.Normal.devicePixelRatio() != devicePixelRatioF())) {
        forms_.Normal = RenderVectorPicture(glyphSource_, devicePixelRatioF());
        forms_.Greyed = GreyedForm(forms_.Normal);
        forms_.Greyed.setDevicePixelRatio(forms_.Normal.devicePixelRatio());
    }
    const QImage& form = isEnabled() ? forms_.Normal : forms_.Greyed;
    if (!form.isNull()) painter.drawImage(GlyphRect(size()).topLeft() + shift, form);
    painter.drawItemText(CaptionRect(size()).translated(shift), Qt::AlignLeft | Qt::AlignVCenter, palette(),
                         isEnabled(), caption, QPalette::ButtonText);
}
