// The arrow-button pair: places its two buttons, moves the focus on a press and turns the
// buttons' clicks into OnUpClick and OnDownClick.
#include "controls/spin/SpinButton2.h"

#include "controls/spin/SpinGlyphs.h"
#include "controls/spin/SpinLayout.h"

#include <QIcon>

TSpinButton2::TSpinButton2(QWidget* parent)
    : QWidget(parent), FUpButton(new TTimerSpeedButton2(this)), FDownButton(new TTimerSpeedButton2(this)) {
    // The pair has no border of its own; only its buttons are drawn.
    setFocusPolicy(Qt::NoFocus);
    FUpButton->setObjectName(QStringLiteral("UpButton"));
    FDownButton->setObjectName(QStringLiteral("DownButton"));
    SetUpGlyph(varnek::SpinUp2());
    SetDownGlyph(varnek::SpinDown2());
    connect(FUpButton, &QAbstractButton::pressed, this, &TSpinButton2::FocusTheControl);
    connect(FDownButton, &QAbstractButton::pressed, this, &TSpinButton2::FocusTheControl);
    connect(FUpButton, &QAbstractButton::clicked, this, &TSpinButton2::UpClicked);
    connect(FDownButton, &QAbstractButton::clicked, this, &TSpinButton2::DownClicked);
    PlaceButtons();
}

void TSpinButton2::SetUpGlyph(const QPixmap& glyph) {
    FUpGlyph = glyph;
    FUpButton->setIcon(QIcon(glyph));
    FUpButton->setIconSize(glyph.size());
}

void TSpinButton2::SetDownGlyph(const QPixmap& glyph) {
    FDownGlyph = glyph;
    FDownButton->setIcon(QIcon(glyph));
    FDownButton->setIconSize(glyph.size());
}

void TSpinButton2::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceButtons();
}

void TSpinButton2::PlaceButtons() {
    const varnek::SpinButtonHalves halves = varnek::SplitSpinButtonPair(size());
    FUpButton->setGeometry(halves.up);
    FDownButton->setGeometry(halves.down);
}

void TSpinButton2::FocusTheControl() {
    // Only a control that can take the focus gets it: a hidden or disabled box keeps it away.
    QWidget* control = FFocusControl.data();
    if (control && control->isVisible() && control->isEnabled() && control->focusPolicy() != Qt::NoFocus)
        control->setFocus(Qt::OtherFocusReason);
}

void TSpinButton2::UpClicked() {
    Q_EMIT OnUpClick(this);
}

void TSpinButton2::DownClicked() {
    Q_EMIT OnDownClick(this);
}
