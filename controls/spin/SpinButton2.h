// TSpinButton2: the pair of arrow buttons inside the spin box's right edge. A press on either
// arrow moves the focus to the FocusControl; clicks come out as OnUpClick and OnDownClick.
#pragma once

#include "controls/spin/SpinTimerSpeedButton2.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class TSpinButton2 : public QWidget {
    Q_OBJECT
public:
    explicit TSpinButton2(QWidget* parent = nullptr);

    QWidget* FocusControl() const { return FFocusControl; }
    void SetFocusControl(QWidget* control) { FFocusControl = control; }

    QPixmap UpGlyph() const { return FUpGlyph; }
    void SetUpGlyph(const QPixmap& glyph);
    QPixmap DownGlyph() const { return FDownGlyph; }
    void SetDownGlyph(const QPixmap& glyph);

    TTimerSpeedButton2* UpButton() const { return FUpButton; }
    TTimerSpeedButton2* DownButton() const { return FDownButton; }

Q_SIGNALS:
    void OnUpClick(TSpinButton2* Sender);
    void OnDownClick(TSpinButton2* Sender);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void FocusTheControl();
    void UpClicked();
    void DownClicked();
    void PlaceButtons();

    TTimerSpeedButton2* FUpButton;
    TTimerSpeedButton2* FDownButton;
    QPointer<QWidget> FFocusControl;
    QPixmap FUpGlyph;
    QPixmap FDownGlyph;
};
