// The I/O panel's press handler: a press on an external-input toggle sets or clears its
// bit in the box's byte and sends the byte with the "Input Extern" command.
#include "window/Form_Main.h"

#include "controls/Shape.h"
#include "runtime/IntegerConversion.h"
#include "ui_Form_Main.h"
#include "window/InputToggle.h"

void TForm_Main::Shape9MouseDown(TShape* Sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int) {
    // The toggles are being recoloured from a snapshot: their colour means nothing yet.
    if (DisplayUpdating) return;
    WaitForSnapshot();
    // The box is read only now, after the wait, so presses made during it build on each other.
    const std::int32_t boxValue = varnek::StrToInt(ui->ED_InputExt_Data->text());
    // The direction comes from the colour the last snapshot gave the toggle, not from the box.
    const bool shownSet = Sender->BrushColor() == kBitSetColour;
    ui->ED_InputExt_Data->setText(InputByteText(ToggledInputByte(boxValue, Sender->Tag(), shownSet)));
    Button15Click(Sender);
}
