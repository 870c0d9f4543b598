// The names the accessibility interface gives the window's controls that show no text of
// their own: the edit boxes (named after the command they belong to), the arrow buttons, the
// LED pictures and the external-input toggles (named as on the board).
#include "controls/spin/SpinButton2.h"
#include "controls/spin/SpinTimerSpeedButton2.h"
#include "ui_Form_Main.h"
#include "window/Form_Main.h"

#include <QToolButton>

void TForm_Main::NameControlsForAccessibility() {
    const std::pair<QWidget*, QString> fields[] = {
        {ui->Edit1, QStringLiteral("Varnek Adresse")},
        {ui->ED_W_Adr, QStringLiteral("Programmiere Byte: Adresse")},
        {ui->ED_W_Data, QStringLiteral("Programmiere Byte: Daten")},
        {ui->ED_R_Adr, QStringLiteral("Programmbyte lesen: Adresse")},
        {ui->ED_TaskZeit, QStringLiteral("Zykluszeit (x 10ms)")},
        {ui->ED_SBit_Adr, QStringLiteral("Setze Bit: Adresse")},
        {ui->ED_SBit_Data, QStringLiteral("Setze Bit: Wert")},
        {ui->ED_SByte_Adr, QStringLiteral("Setze Byte: Adresse")},
        {ui->ED_SByte_Data, QStringLiteral("Setze Byte: Wert")},
        {ui->ED_InputExt_Data, QStringLiteral("Input Extern: Wert")},
        {ui->SpinEdit21, QStringLiteral("Abfrageintervall (ms)")},
        {ui->SpinEdit22, QStringLiteral("Bus absuchen von Adresse")},
        {ui->SpinEdit23, QStringLiteral("Bus absuchen bis Adresse")},
        {ui->ProgressBar1, QStringLiteral("Fortschritt der Suche")},
        {ui->StringGrid1, QStringLiteral("Module am Bus")},
        {ui->LB_BusStatus, QStringLiteral("Ergebnis der Suche")},
    };
    for (const auto& [field, name] : fields)
        field->setAccessibleName(name);

    // Each arrow button is named after its box and its direction.
    auto nameArrows = [](QWidget* up, QWidget* down, const QString& box) {
        up->setAccessibleName(box + QStringLiteral(" erhöhen"));
        down->setAccessibleName(box + QStringLiteral(" verringern"));
    };
    nameArrows(ui->UpDown1->UpButton(), ui->UpDown1->DownButton(), ui->Edit1->accessibleName());
    nameArrows(ui->UpDown2->UpButton(), ui->UpDown2->DownButton(), ui->ED_TaskZeit->accessibleName());
    for (TSpinEdit2* spin : {ui->SpinEdit21, ui->SpinEdit22, ui->SpinEdit23})
        nameArrows(spin->Button()->UpButton(), spin->Button()->DownButton(), spin->accessibleName());
    ui->UpDown1->setAccessibleName(ui->Edit1->accessibleName());
    ui->UpDown2->setAccessibleName(ui->ED_TaskZeit->accessibleName());

    // A lit LED is a shown picture: the name says which, its visibility whether it is lit.
    QWidget* const outputs[] = {ui->IMG_LED_O7, ui->IMG_LED_O6, ui->IMG_LED_O5, ui->IMG_LED_O4,
                                ui->IMG_LED_O3, ui->IMG_LED_O2, ui->IMG_LED_O1, ui->IMG_LED_O0};
    QWidget* const inputs[] = {ui->IMG_LED_I7, ui->IMG_LED_I6, ui->IMG_LED_I5, ui->IMG_LED_I4,
                               ui->IMG_LED_I3, ui->IMG_LED_I2, ui->IMG_LED_I1, ui->IMG_LED_I0};
    QWidget* const toggles[] = {ui->Shape9,  ui->Shape10, ui->Shape11, ui->Shape12,
                                ui->Shape13, ui->Shape14, ui->Shape15, ui->Shape16};
    for (int i = 0; i < 8; ++i) {
        const int bit = 7 - i;
        outputs[i]->setAccessibleName(QStringLiteral("LED OUT%1").arg(bit));
        inputs[i]->setAccessibleName(QStringLiteral("LED IN%1").arg(bit));
        toggles[i]->setAccessibleName(QStringLiteral("Input Extern Bit %1").arg(bit));
    }
    ui->Image2->setAccessibleName(QStringLiteral("Varnek Modul"));
}
