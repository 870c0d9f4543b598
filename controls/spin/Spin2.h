// TSpinEdit2: a numeric entry box with a pair of arrow buttons inside its right edge. Its
// value is always read from its text and held within MinValue..MaxValue; the text itself is
// repaired when the box is left or Enter is pressed. Usable as a promoted widget in a .ui.
#pragma once

#include "controls/spin/SpinButton2.h"

#include <QLineEdit>
#include <cstdint>

class TSpinEdit2 : public QLineEdit {
    Q_OBJECT
    // Declared in this order so that a form setting all three sets the range before the value.
    Q_PROPERTY(int MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(int MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int Value READ Value WRITE SetValue STORED false)
    Q_PROPERTY(int Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(bool EditorEnabled READ EditorEnabled WRITE SetEditorEnabled)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool AutoSelect READ AutoSelect WRITE SetAutoSelect)
public:
    explicit TSpinEdit2(QWidget* parent = nullptr);

    std::int32_t MinValue() const { return FMinValue; }
    void SetMinValue(std::int32_t value) { FMinValue = value; }
    std::int32_t MaxValue() const { return FMaxValue; }
    void SetMaxValue(std::int32_t value) { FMaxValue = value; }

    // Read from the text every time, held in range; a text that is no number reads as
    // MinValue. Writing holds the value in range and sets the text to it in decimal.
    std::int32_t Value() const;
    void SetValue(std::int32_t value);

    std::int32_t Increment() const { return FIncrement; }
    void SetIncrement(std::int32_t value) { FIncrement = value; }

    // Typing into the box; stepping stays possible without it.
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool value);

    // No typing, pasting or cutting, and stepping only beeps.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);

    // Select the whole text when the box gets the focus other than by a click on it.
    bool AutoSelect() const { return FAutoSelect; }
    void SetAutoSelect(bool value) { FAutoSelect = value; }

    TSpinButton2* Button() const { return FButton; }

    // One step of Increment up or down, as the arrow buttons and the Up and Down keys do.
    void StepUp();
    void StepDown();

Q_SIGNALS:
    // Raised at every change of the text, whoever makes it.
    void OnChange(TSpinEdit2* Sender);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool MayPasteOrCut() const { return FEditorEnabled && !FReadOnly; }
    bool AcceptsCharacter(char16_t ch) const;
    void TextChanged();
    void StepBy(std::int64_t delta);
    void UpClick(TSpinButton2* Sender);
    void DownClick(TSpinButton2* Sender);
    void PlaceButtons();
    void ApplyMinimumHeight();
    void ApplyEditPermissions();

    std::int32_t FMinValue = 0;
    std::int32_t FMaxValue = 0;
    std::int32_t FIncrement = 1;
    bool FEditorEnabled = true;
    bool FReadOnly = false;
    bool FAutoSelect = true;
    TSpinButton2* FButton;
};
