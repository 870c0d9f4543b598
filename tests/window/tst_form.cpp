// The main window as laid out: its own settings, every control's place, size, text and
// font, the initial state, the drawing order of the I/O panel, the focus order, the
// up-downs, the disabled Button8, and what grows when the window is resized.
#include "tst_form_support.h"

#include "controls/BitBtn.h"
#include "controls/Image.h"
#include "controls/Shape.h"
#include "controls/spin/Spin2.h"
#include "controls/spin/UpDown.h"
#include "window/ApplicationName.h"
#include "window/InputToggle.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>

using form_test::Window;

namespace {

// The search goes through the whole widget tree below the form, so controls on a tab page are
// found like those on the window itself. A wrong name ends the whole test program through qFatal
// instead of failing one row; that is why callers use the result without a null check.
QWidget* Control(Window& w, const QString& name) {
    auto* control = w.form->findChild<QWidget*>(name);
    if (!control) qFatal("no control %s", qPrintable(name));
    return control;
}

// Picks the text by the first class that fits. QAbstractButton covers the push buttons and the
// check boxes alike, and SpinEdit21 has to pass as one of the three classes too, since
// controlTexts sends it through here.
QString ControlText(QWidget* control) {
    if (auto* label = qobject_cast<QLabel*>(control)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(control)) return button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control)) return edit->text();
    // qFatal does not return, so the function needs no return value after it. A control of some
    // other class added to the text table stops the run here.
    qFatal("%s shows no text", qPrintable(control->objectName()));
}

// Every control with a fixed place and size, as laid out (relative to the window, or to
// the page for the controls of the "Varnek" page).
struct Placed {
    // Both the object name to look up and the name of the test row. It must be unique in the
    // table: FixedGeometries keys its map by it, and a second entry would replace the first.
    const char* name;
    // In the order x, y, width, height, as QWidget::geometry() gives it: relative to the parent,
    // without regard to where the window stands on the screen.
    QRect geometry;
};
// Serves two tests: controlGeometry checks each entry by itself, and the resize test demands that
// none of them moves or grows. A control that follows the window's size therefore must not be
// entered here. Neighbours touch where they belong together: Edit1 starts at 208 and is 41 wide,
// so UpDown1 starts at 249.
const Placed kFixedControls[] = {
    {"Label3", {8, 0, 745, 12}},
    {"Label_Memory", {8, 16, 810, 12}},
    {"Label4", {8, 32, 745, 12}},
    {"Label1", {208, 69, 60, 32}},
    {"Button1", {8, 72, 158, 25}},
    {"Button2", {8, 104, 158, 25}},
    {"Edit1", {208, 104, 41, 24}},
    {"UpDown1", {249, 104, 17, 24}},
    {"Button3", {8, 136, 158, 25}},
    {"Button4", {8, 168, 158, 25}},
    {"CB_AT89LP4052", {176, 184, 97, 17}},
    {"Button5", {8, 200, 158, 25}},
    {"Button6", {8, 232, 158, 25}},
    {"ED_W_Adr", {176, 232, 41, 24}},
    {"ED_W_Data", {224, 232, 41, 24}},
    {"Button14", {8, 264, 158, 25}},
    {"Button7", {8, 296, 158, 25}},
    {"ED_R_Adr", {176, 296, 41, 24}},
    {"Button9", {8, 328, 158, 25}},
    {"Label2", {176, 344, 43, 16}},
    {"Button10", {8, 360, 158, 25}},
    {"ED_TaskZeit", {176, 360, 41, 24}},
    {"UpDown2", {217, 360, 16, 24}},
    {"Button12", {8, 392, 158, 25}},
    {"ED_SBit_Adr", {176, 392, 41, 24}},
    {"ED_SBit_Data", {224, 392, 41, 24}},
    {"Button13", {8, 424, 158, 25}},
    {"ED_SByte_Adr", {176, 424, 41, 24}},
    {"ED_SByte_Data", {224, 424, 41, 24}},
    {"Button15", {8, 456, 158, 25}},
    {"ED_InputExt_Data", {176, 456, 41, 24}},
    {"Button8", {8, 488, 158, 25}},
    {"Button11", {8, 520, 158, 25}},
    {"Button16", {8, 552, 158, 25}},
    // The "Varnek" page.
    {"CheckBox9", {8, 5, 457, 17}},
    {"SpinEdit21", {8, 32, 65, 26}},
    {"Label6", {8, 70, 129, 16}},
    {"Shape9", {8, 90, 15, 15}},
    {"Shape10", {24, 90, 15, 15}},
    {"Shape11", {40, 90, 15, 15}},
    {"Shape12", {56, 90, 15, 15}},
    {"Shape13", {72, 90, 15, 15}},
    {"Shape14", {88, 90, 15, 15}},
    {"Shape15", {104, 90, 15, 15}},
    {"Shape16", {120, 90, 15, 15}},
    {"Image2", {56, 16, 408, 498}},
    {"IMG_LED_O7", {237, 162, 15, 17}},
    {"IMG_LED_O6", {263, 161, 15, 17}},
    {"IMG_LED_O5", {288, 161, 15, 17}},
    {"IMG_LED_O4", {313, 161, 15, 17}},
    {"IMG_LED_O3", {339, 161, 15, 17}},
    {"IMG_LED_O2", {365, 161, 15, 17}},
    {"IMG_LED_O1", {390, 161, 15, 17}},
    {"IMG_LED_O0", {415, 161, 15, 17}},
    {"IMG_LED_I7", {237, 196, 15, 17}},
    {"IMG_LED_I6", {262, 197, 15, 17}},
    {"IMG_LED_I5", {288, 196, 15, 17}},
    {"IMG_LED_I4", {313, 196, 15, 17}},
    {"IMG_LED_I3", {339, 196, 15, 17}},
    {"IMG_LED_I2", {365, 196, 15, 17}},
    {"IMG_LED_I1", {391, 196, 15, 17}},
    {"IMG_LED_I0", {416, 196, 15, 17}},
    {"Shape25", {418, 322, 12, 12}},
    {"Image3", {415, 318, 17, 20}},
};

// Takes the places as they are now, not the table's, so that two calls around a resize can be
// compared as whole maps. It holds only for the names in kFixedControls.
QMap<QString, QRect> FixedGeometries(Window& w) {
    QMap<QString, QRect> geometries;
    for (const Placed& placed : kFixedControls)
        geometries.insert(placed.name, Control(w, placed.name)->geometry());
    return geometries;
}

// The name of the control that has the focus; the page control's tab bar stands for it.
QString FocusName() {
    // Null while no window of the program is active, so the answer "(none)" in a failed comparison
    // points to a lost activation rather than to a wrong order.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return QStringLiteral("(none)");
    // The tab bar is a child that QTabWidget makes for itself; its parent is the tab widget, which
    // carries the name used in the expected lists.
    if (qobject_cast<QTabBar*>(focus)) return focus->parentWidget()->objectName();
    return focus->objectName();
}

} // namespace

// Qt Test runs each private slot as a test, and a slot with the same name plus "_data" supplies
// its rows. Each test function builds its own Window for each row, so what one row types, clicks
// or resizes is not there for the next.
class FormTest : public QObject {
    Q_OBJECT
private slots:
    void windowSettings();
    void controlGeometry_data();
    void controlGeometry();
    void controlTexts_data();
    void controlTexts();
    void fonts_data();
    void fonts();
    void adapterLabelIsNavyAndFitsItsText();
    void initialState();
    void componentsWithoutAFace();
    void ioPanelDrawingOrder();
    void focusOrder_data();
    void focusOrder();
    void upDownsStepTheirBoxWithinTheirRange_data();
    void upDownsStepTheirBoxWithinTheirRange();
    void button8IsGreyedAndDoesNothing();
    void resizeGrowsOnlyThePageControl_data();
    void resizeGrowsOnlyThePageControl();
};

void FormTest::windowSettings() {
    varnek::NameApplication(); // as the program does before it creates the window
    Window w;
    QCOMPARE(w.form->windowTitle(), QStringLiteral("Varnek Remote Control V1.0"));
    QCOMPARE(QGuiApplication::applicationDisplayName(), QStringLiteral("Varnek Remote Control"));
    // The window manager gets the title with the display name appended whenever one was set
    // of its own; a display name that follows the application's name is none of its own.
    const QString name = QCoreApplication::applicationName();
    // When no display name was set, Qt answers with the application name. Changing that name for a
    // moment tells the two cases apart: a display name set of its own would stay as it was and not
    // turn into "probe".
    QCoreApplication::setApplicationName(QStringLiteral("probe"));
    const QString followed = QGuiApplication::applicationDisplayName();
    // The old name goes back before the comparison, because a failing QCOMPARE leaves the function
    // at once and would otherwise leave "probe" behind for the tests that follow.
    QCoreApplication::setApplicationName(name);
    QCOMPARE(followed, QStringLiteral("probe"));
    QCOMPARE(w.form->size(), QSize(822, 586));
    // The starting size is also the smallest one; the row "smaller is refused" of the resize test
    // rests on this. The maximum is Qt's own default, which means no limit.
    QCOMPARE(w.form->minimumSize(), QSize(822, 586));
    QCOMPARE(w.form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    // Read without showing the window first, so a window manager has had no chance to place it
    // elsewhere.
    QCOMPARE(w.form->pos(), QPoint(197, 111));
    QVERIFY(!w.form->windowIcon().isNull());
    // QIcon may hand out a smaller pixmap than asked for but does not enlarge its images, so
    // getting the full 32 by 32 shows that the icon holds an image of at least that size.
    QCOMPARE(w.form->windowIcon().pixmap(32, 32).size(), QSize(32, 32));
    QCOMPARE(w.form->font().family(), QStringLiteral("Liberation Sans"));
    // pixelSize() is -1 for a font given in points, so this also demands a size set in pixels,
    // which does not change with the screen's resolution.
    QCOMPARE(w.form->font().pixelSize(), 13);
    QCOMPARE(w.form->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
}

void FormTest::controlGeometry_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    for (const Placed& placed : kFixedControls)
        QTest::newRow(placed.name) << QString::fromLatin1(placed.name) << placed.geometry;
    // Added here and not to kFixedControls, because the page control is the one that grows with
    // the window. This is its place at the starting size: it ends at 272 + 545 = 817 of 822 and at
    // 48 + 536 = 584 of 586.
    QTest::newRow("PageControl1") << "PageControl1" << QRect(272, 48, 545, 536);
}

void FormTest::controlGeometry() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    Window w;
    QCOMPARE(Control(w, name)->geometry(), geometry);
}

void FormTest::controlTexts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    // Eight headings and then the numbers 00 to 29 in hexadecimal, which are 42, make 50 columns.
    // Two characters each with a blank between them are 149 characters, and the label's width of
    // 745 leaves exactly 5 pixels for each.
    QTest::newRow("Label3")
        << "Label3"
        << "-- ST Ie Ii Oo Oi Mo Mi 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 "
           "13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F 20 21 22 23 24 25 26 27 28 29";
    // The same 50 columns, then a blank and a time field of 12 characters: 162 characters, or 810
    // pixels at 5 each, which is the label's width. A field of another length would push all those
    // after it out from under their headings.
    QTest::newRow("Label_Memory")
        << "Label_Memory"
        << "-- 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
           "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
           "00 xx:xx:xx:xxx";
    // The decimal partner of Label3: it counts to 41, which is 29 in hexadecimal, so both rows
    // have 50 columns and the same width.
    QTest::newRow("Label4")
        << "Label4"
        << "-- ST Ie Ii Oo Oi Mo Mi 00 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 "
           "19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41";
    QTest::newRow("LB_USBRS485") << "LB_USBRS485"
                                 << "USB-Modul:";
    QTest::newRow("Label1") << "Label1"
                            << "Varnek Adresse:";
    QTest::newRow("Label2") << "Label2"
                            << "x 10ms";
    QTest::newRow("Label6") << "Label6"
                            << "Input Extern:";
    QTest::newRow("Button1") << "Button1"
                             << "Start";
    QTest::newRow("Button2") << "Button2"
                             << "Stop";
    QTest::newRow("Button3") << "Button3"
                             << "Einzelschritt";
    QTest::newRow("Button4") << "Button4"
                             << "Speicher freigeben";
    QTest::newRow("Button5") << "Button5"
                             << "Speicher schützen";
    // Qt Test turns a plain literal into the QString column by reading it as UTF-8. The source
    // must stay in that encoding, or the umlauts here and in the "löschen" rows no longer match.
    QTest::newRow("Button6") << "Button6"
                             << "Programmiere Byte";
    QTest::newRow("Button14") << "Button14"
                              << "Programmiere Datei";
    QTest::newRow("Button7") << "Button7"
                             << "Programmbyte lesen";
    QTest::newRow("Button9") << "Button9"
                             << "Variablen lesen";
    QTest::newRow("Button10") << "Button10"
                              << "Zykluszeit";
    QTest::newRow("Button12") << "Button12"
                              << "Setze Bit";
    QTest::newRow("Button13") << "Button13"
                              << "Setze Byte";
    QTest::newRow("Button15") << "Button15"
                              << "Input Extern";
    QTest::newRow("Button8") << "Button8"
                             << "Programm löschen";
    QTest::newRow("Button11") << "Button11"
                              << "Variablen löschen";
    QTest::newRow("Button16") << "Button16"
                              << "Varnek neu starten";
    QTest::newRow("CB_AT89LP4052") << "CB_AT89LP4052"
                                   << "AT89LP4052";
    QTest::newRow("CheckBox9") << "CheckBox9"
                               << "Variablen zyklisch lesen";
    // The address box starts at 1, not at the lower end of its range;
    // upDownsStepTheirBoxWithinTheirRange expects the same 1 as the position of its arrows.
    QTest::newRow("Edit1") << "Edit1"
                           << "1";
    QTest::newRow("ED_W_Adr") << "ED_W_Adr"
                              << "0";
    QTest::newRow("ED_W_Data") << "ED_W_Data"
                               << "0";
    QTest::newRow("ED_R_Adr") << "ED_R_Adr"
                              << "0";
    QTest::newRow("ED_TaskZeit") << "ED_TaskZeit"
                                 << "1";
    QTest::newRow("ED_SBit_Adr") << "ED_SBit_Adr"
                                 << "0";
    QTest::newRow("ED_SBit_Data") << "ED_SBit_Data"
                                  << "0";
    QTest::newRow("ED_SByte_Adr") << "ED_SByte_Adr"
                                  << "0";
    QTest::newRow("ED_SByte_Data") << "ED_SByte_Data"
                                   << "0";
    QTest::newRow("ED_InputExt_Data") << "ED_InputExt_Data"
                                      << "0";
    // The number is read here as text. initialState reads the same 5 through Value(), so the two
    // together show that the display and the stored value agree.
    QTest::newRow("SpinEdit21") << "SpinEdit21"
                                << "5";
}

void FormTest::controlTexts() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    Window w;
    QCOMPARE(ControlText(Control(w, name)), text);
}

void FormTest::fonts_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    // The columns after the name are family, size in pixels and bold. Label_Memory is the only
    // bold row; it shares family and size with the headings above and below it, which its columns
    // have to meet.
    QTest::newRow("Label3") << "Label3"
                            << "Liberation Mono" << 9 << false;
    QTest::newRow("Label_Memory") << "Label_Memory"
                                  << "Liberation Mono" << 9 << true;
    QTest::newRow("Label4") << "Label4"
                            << "Liberation Mono" << 9 << false;
    QTest::newRow("LB_USBRS485") << "LB_USBRS485"
                                 << "Liberation Sans" << 11 << false;
    QTest::newRow("Memo1") << "Memo1"
                           << "Liberation Mono" << 11 << false;
    QTest::newRow("Button1") << "Button1"
                             << "Liberation Sans" << 13 << false;
    QTest::newRow("Label1") << "Label1"
                            << "Liberation Sans" << 13 << false;
    QTest::newRow("Edit1") << "Edit1"
                           << "Liberation Sans" << 13 << false;
    QTest::newRow("CheckBox9") << "CheckBox9"
                               << "Liberation Sans" << 13 << false;
    QTest::newRow("SpinEdit21") << "SpinEdit21"
                                << "Liberation Sans" << 13 << false;
}

void FormTest::fonts() {
    QFETCH(QString, name);
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    Window w;
    // This is the font that was asked for, and it reports its family even where that is not
    // installed. Only the QFontInfo comparison at the end tells which font is really drawn.
    const QFont font = Control(w, name)->font();
    QCOMPARE(font.family(), family);
    QCOMPARE(font.pixelSize(), pixelSize);
    QCOMPARE(font.bold(), bold);
    // The font really is there: the substitute is not itself replaced.
    QCOMPARE(QFontInfo(font).family(), family);
}

void FormTest::adapterLabelIsNavyAndFitsItsText() {
    Window w;
    QLabel* label = w.ui().LB_USBRS485;
    // Only the position is fixed. The width is checked against the text instead, which is why this
    // label has no entry in kFixedControls.
    QCOMPARE(label->pos(), QPoint(8, 50));
    QCOMPARE(label->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
    // The header rows fit their labels, one column of the snapshot under each heading.
    for (QLabel* row : {w.ui().Label3, w.ui().Label_Memory, w.ui().Label4})
        QVERIFY2(row->fontMetrics().horizontalAdvance(row->text()) <= row->width(),
                 qPrintable(row->objectName()));
}

void FormTest::initialState() {
    Window w;
    auto& ui = w.ui();
    QCOMPARE(ui.PageControl1->count(), 4);
    QCOMPARE(ui.PageControl1->tabText(0), QStringLiteral("Varnek"));
    QCOMPARE(ui.PageControl1->tabText(1), QStringLiteral("Protokoll"));
    QCOMPARE(ui.PageControl1->tabText(2), QStringLiteral("Verlauf"));
    QCOMPARE(ui.PageControl1->tabText(3), QStringLiteral("Bus"));
    // The numbers in the page names do not follow the order of the tabs: index 0 is TabSheet2 and
    // index 1 is TabSheet1. Code that switches pages by index has to go by this order.
    QCOMPARE(ui.PageControl1->widget(0), ui.TabSheet2);
    QCOMPARE(ui.PageControl1->widget(1), ui.TabSheet1);
    QCOMPARE(ui.PageControl1->widget(2), ui.TabSheet3);
    QCOMPARE(ui.PageControl1->widget(3), ui.TabSheet4);
    // The page "Bus": the whole range of addresses, nothing found, nothing to cancel.
    QCOMPARE(ui.SpinEdit22->Value(), 0);
    QCOMPARE(ui.SpinEdit23->Value(), 255);
    QVERIFY(ui.Button19->isEnabled());
    // Button20 being disabled is also why it does not appear in the focus order for this page.
    QVERIFY(!ui.Button20->isEnabled());
    QVERIFY(!ui.CheckBox10->isChecked());
    QCOMPARE(ui.StringGrid1->rowCount(), 0);
    QCOMPARE(ui.StringGrid1->columnCount(), 9);
    QCOMPARE(ui.PageControl1->currentWidget(), ui.TabSheet2);

    // The pattern is anchored at both ends and takes O0 to O7 and I0 to I7, so no other image on
    // the page, such as Image2 or Image3, gets into the list.
    const QList<TImage*> leds =
        ui.TabSheet2->findChildren<TImage*>(QRegularExpression(QStringLiteral("^IMG_LED_[OI][0-7]$")));
    // The loop below sees only the images that were found. Without the count of 2 x 8 = 16, a
    // missing or renamed one would go unnoticed.
    QCOMPARE(leds.size(), 16);
    for (TImage* led : leds) {
        // isHidden() tells whether the widget itself was hidden. isVisible() would prove nothing
        // here, since it is false for every child of a window that has not been shown.
        QVERIFY2(led->isHidden(), qPrintable(led->objectName()));
        QVERIFY(!led->Picture().isNull());
    }
    QVERIFY(!ui.Image2->isHidden());
    QCOMPARE(ui.Image2->Picture().size(), QSize(408, 498));
    QCOMPARE(ui.Image3->Picture().size(), QSize(17, 20));

    // From left to right on the page, which is from the highest bit to the lowest; the order
    // matters because the loop derives the expected Tag from it.
    const TShape* toggles[] = {ui.Shape9,  ui.Shape10, ui.Shape11, ui.Shape12,
                               ui.Shape13, ui.Shape14, ui.Shape15, ui.Shape16};
    // Shape9 must carry 128, Shape10 64, and so on by halves down to 1 for Shape16, so each toggle
    // stands for one bit of a byte.
    int mask = 128;
    for (const TShape* toggle : toggles) {
        QCOMPARE(toggle->Tag(), mask);
        QCOMPARE(toggle->BrushColor(), kBitClearColour);
        QVERIFY(toggle->Outline());
        mask /= 2;
    }
    QCOMPARE(ui.Shape25->BrushColor(), QColor(255, 0, 0));
    QVERIFY(!ui.Shape25->Outline());

    QVERIFY(!ui.CheckBox9->isChecked());
    QVERIFY(!ui.CB_AT89LP4052->isChecked());
    QCOMPARE(ui.Memo1->text(), QString());
    QCOMPARE(ui.SpinEdit21->MinValue(), 1);
    QCOMPARE(ui.SpinEdit21->MaxValue(), 10000);
    QCOMPARE(ui.SpinEdit21->Value(), 5);
    QVERIFY(ui.Label_Memory->autoFillBackground());
    QVERIFY(ui.Label1->wordWrap());
    // Starts from the top-level window and not from the page, so it reaches the picture buttons
    // outside TabSheet2 as well. The message names the button whose picture is missing.
    for (TBitBtn* button : ui.TabSheet2->window()->findChildren<TBitBtn*>())
        QVERIFY2(!button->Glyph().isNull(), qPrintable(button->objectName()));
}

void FormTest::componentsWithoutAFace() {
    Window w;
    QVERIFY(w.form->OpenDialog);
    QVERIFY(!w.form->Timer1->isActive());
    // The spin box got its value before its handler was attached: the poll keeps 10 ms.
    QCOMPARE(w.form->Timer1->interval(), 10);
    // The search for an adapter runs from the start, once a second. Tests that must not be
    // disturbed by it stop this timer, and those that need a link call its handler directly.
    QVERIFY(w.form->Timer2->isActive());
    QCOMPARE(w.form->Timer2->interval(), 1000);
    TFTDIUSB* link = w.form->FTDIUSB1;
    // The link is closed, and the settings below are already in place before anything opens it.
    QVERIFY(!link->Enabled());
    // The values with a "u" are unsigned because QCOMPARE wants both sides to have the same type.
    QCOMPARE(link->Device_Number(), 0u);
    QCOMPARE(link->Baudrate(), 625000u);
    QCOMPARE(link->WordLength(), Data_Bits_8);
    QCOMPARE(link->StopBits(), Stop_Bits_1);
    QCOMPARE(link->Parity(), Parity_SPACE);
    QCOMPARE(link->RxEventCount(), 1u);
    // Both handlers must be attached before the link is first opened, or received bytes and a
    // disconnection would reach nobody.
    QVERIFY(link->OnRxCount);
    QVERIFY(link->OnDisconnect);
    QVERIFY(!w.form->Closing);
}

void FormTest::ioPanelDrawingOrder() {
    // A parent's list of child widgets is their stacking order, bottom first.
    Window w;
    QStringList stacking;
    // children() also lists objects that are not widgets, such as a layout; they have no place in
    // the stacking order and are left out.
    for (QObject* child : w.ui().TabSheet2->children())
        if (child->isWidgetType()) stacking.append(child->objectName());
    // Image2 has to come first: it covers x from 56 to 463 and y from 16 to 513, and would hide
    // the lamps and part of the toggles if it lay above them. Creating or raising a control at
    // another moment changes this list even if its place stays the same.
    const QStringList expected = {"Image2",     "Shape9",     "Shape10",    "Shape11",    "Shape12",
                                  "Shape13",    "Shape14",    "Shape15",    "Shape16",    "Label6",
                                  "Shape25",    "IMG_LED_O7", "Image3",     "IMG_LED_O6", "IMG_LED_O5",
                                  "IMG_LED_O4", "IMG_LED_O3", "IMG_LED_O2", "IMG_LED_O1", "IMG_LED_O0",
                                  "IMG_LED_I7", "IMG_LED_I6", "IMG_LED_I5", "IMG_LED_I4", "IMG_LED_I3",
                                  "IMG_LED_I2", "IMG_LED_I1", "IMG_LED_I0", "SpinEdit21", "CheckBox9"};
    // The check after this one uses a point inside both controls: Shape25 reaches from 418 to 429
    // and from 322 to 333, and Image3 around it from 415 to 431 and from 318 to 337. childAt()
    // returns the upper one.
    QCOMPARE(stacking, expected);
    // The glow lies over the red disc.
    QCOMPARE(w.ui().TabSheet2->childAt(QPoint(424, 328)), w.ui().Image3);
}

// Each list starts at Button1, where the test puts the focus, and names Button1 again at its end,
// so it also proves that the chain closes without an extra stop.
void FormTest::focusOrder_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("order");
    // The 29 stops that do not depend on the page in front. Button8 is not among them, because Tab
    // passes over a disabled control. PageControl1 stands last, and the controls of the page in
    // front follow it.
    const QStringList window = {
        "Button1",  "Button2",          "Edit1",        "UpDown1",        "Button3",       "Button4",
        "Button5",  "Button6",          "Button7",      "Button9",        "Button10",      "ED_TaskZeit",
        "UpDown2",  "ED_W_Adr",         "ED_W_Data",    "ED_R_Adr",       "Button11",      "Button12",
        "Button13", "ED_SBit_Adr",      "ED_SBit_Data", "ED_SByte_Adr",   "ED_SByte_Data", "Button14",
        "Button15", "ED_InputExt_Data", "Button16",     "BT_RemoteHosts", "PageControl1"};
    // CB_AT89LP4052 lies on the window and not on a page, yet it comes after the controls of the
    // page in front, and so it ends every row before the return to Button1.
    QTest::newRow("Varnek in front") << 0
                                     << window + QStringList{"SpinEdit21", "CheckBox9", "CB_AT89LP4052",
                                                             "Button1"};
    QTest::newRow("Protokoll in front") << 1 << window + QStringList{"Memo1", "CB_AT89LP4052", "Button1"};
    QTest::newRow("Verlauf in front")
        << 2 << window + QStringList{"Button17", "Button18", "HistoryView1", "CB_AT89LP4052", "Button1"};
    // "Abbrechen" is passed over while no scan runs.
    QTest::newRow("Bus in front") << 3 << window + QStringList{"SpinEdit22", "SpinEdit23",  "Button19",
                                                               "CheckBox10", "StringGrid1", "CB_AT89LP4052",
                                                               "Button1"};
}

void FormTest::focusOrder() {
    QFETCH(int, page);
    QFETCH(QStringList, order);
    Window w;
    // Keeps the search for adapters from running in between while the keys are being sent.
    w.form->Timer2->stop();
    w.ui().PageControl1->setCurrentIndex(page);
    w.form->show();
    w.form->activateWindow();
    // Only an active window has a focus widget; without this wait the first Tab could find none to
    // go to.
    QVERIFY(QTest::qWaitForWindowActive(w.form.get()));
    w.ui().Button1->setFocus(Qt::TabFocusReason);
    QTRY_COMPARE(FocusName(), QStringLiteral("Button1"));
    QStringList visited = {FocusName()};
    // Starts at 1 because Button1 is already recorded. For page 0 the list has 29 + 4 = 33 names,
    // which takes 32 presses of Tab.
    for (qsizetype step = 1; step < order.size(); ++step) {
        // The key goes to whatever has the focus now, not to the control expected there. The walk
        // thus goes on after a wrong stop, and the comparison at the end shows the whole path.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        visited.append(FocusName());
    }
    QCOMPARE(visited, order);
}

void FormTest::upDownsStepTheirBoxWithinTheirRange_data() {
    QTest::addColumn<QString>("upDown");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::newRow("module address") << "UpDown1"
                                    << "Edit1" << 0 << 255;
    // The cycle time starts at 1 and not at 0, unlike the module address, so the arrows cannot
    // bring that box down to zero.
    QTest::newRow("cycle time") << "UpDown2"
                                << "ED_TaskZeit" << 1 << 255;
}

void FormTest::upDownsStepTheirBoxWithinTheirRange() {
    QFETCH(QString, upDown);
    QFETCH(QString, box);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    Window w;
    auto* arrows = w.form->findChild<TUpDown*>(upDown);
    auto* edit = w.form->findChild<QLineEdit*>(box);
    QCOMPARE(arrows->Associate(), edit);
    QCOMPARE(arrows->Min(), minimum);
    QCOMPARE(arrows->Max(), maximum);
    QCOMPARE(arrows->Position(), 1);
    // The arrows sit directly against the right edge of their box: 208 + 41 = 249 for UpDown1 and
    // 176 + 41 = 217 for UpDown2.
    QCOMPARE(arrows->x(), edit->x() + edit->width());

    edit->setText(QString::number(minimum));
    // A step beyond the end stays there; it neither wraps around to the maximum nor empties the
    // box.
    arrows->Step(-1);
    QCOMPARE(edit->text(), QString::number(minimum));
    arrows->Step(+1);
    QCOMPARE(edit->text(), QString::number(minimum + 1));
    // Shows that a step counts from the number in the box. For UpDown1 the last step left 1;
    // arrows that went on from their own memory would now write 2, but the box must keep 255.
    edit->setText(QString::number(maximum));
    arrows->Step(+1);
    QCOMPARE(edit->text(), QString::number(maximum));
    // Typing is not limited by the range; only a step brings the number back into it.
    QTest::keyClicks(edit, QStringLiteral("9"));
    // For both rows this is "2559", far above the maximum of 255, so whoever reads the box cannot
    // rely on the range of its arrows.
    QCOMPARE(edit->text(), QString::number(maximum) + QStringLiteral("9"));
}

void FormTest::button8IsGreyedAndDoesNothing() {
    Window w(form_test::Devices{{"Varnek RS485", "S1"}});
    // Calls the timer's handler directly instead of waiting a second for it, which opens the
    // listed adapter at once.
    w.form->Timer2Timer(w.form->Timer2);
    // The link has to be open, or the empty wire at the end would prove nothing about the button.
    QVERIFY(w.form->FTDIUSB1->Enabled());
    // Drops what opening the adapter recorded, so that anything on the wire afterwards could only
    // come from the clicks.
    w.driver->ClearCalls();
    QPushButton* button = w.ui().Button8;
    QVERIFY(!button->isEnabled());
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    QTest::mouseClick(button, Qt::LeftButton);
    button->click(); // even a click made by the program does nothing
    QCOMPARE(w.ui().Memo1->text(), QString());
    QVERIFY(w.driver->Wire().empty());
    // A click must not give the greyed button the focus either.
    QVERIFY(QApplication::focusWidget() != button);
}

void FormTest::resizeGrowsOnlyThePageControl_data() {
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("as laid out") << QSize(822, 586) << QSize(822, 586);
    QTest::newRow("larger") << QSize(1100, 750) << QSize(1100, 750);
    QTest::newRow("wider only") << QSize(900, 586) << QSize(900, 586);
    // The expected size is the window's minimum, not the requested one.
    QTest::newRow("smaller is refused") << QSize(600, 400) << QSize(822, 586);
}

void FormTest::resizeGrowsOnlyThePageControl() {
    QFETCH(QSize, requested);
    QFETCH(QSize, expected);
    Window w;
    w.form->Timer2->stop();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    // Taken after the window is shown and before it is resized, so a difference later on can only
    // come from the resize.
    const QMap<QString, QRect> before = FixedGeometries(w);

    w.form->resize(requested);
    // The window system carries out a resize in its own time, so the test keeps checking until the
    // size arrives.
    QTRY_COMPARE(w.form->size(), expected);
    // What the window gained, and the page control must gain exactly that: for "larger" 278 by
    // 164, which takes it from 545 by 536 to 823 by 700 with its corner still at (272, 48).
    const QSize growth = expected - QSize(822, 586);
    QTRY_COMPARE(w.ui().PageControl1->geometry(), QRect(QPoint(272, 48), QSize(545, 536) + growth));
    QCOMPARE(FixedGeometries(w), before);

    // The log fills its page at any size.
    w.ui().PageControl1->setCurrentIndex(1);
    // The geometry of the log is relative to its page, so it equals the page's own rectangle only
    // if it starts at (0, 0) and leaves no margin.
    QTRY_COMPARE(w.ui().Memo1->geometry(), w.ui().TabSheet1->rect());
    // Guards against a page that stayed small with a log that fills it. With 278 pixels of growth
    // the log must be at least 807 wide; the 8 pixels allow for the frame around the page.
    QVERIFY(w.ui().Memo1->width() >= 537 + growth.width() - 8);
}

// Makes the application object that the widgets need and runs the tests. The class is declared in
// this source file and uses Q_OBJECT, so moc's output has to be included after it.
QTEST_MAIN(FormTest)
#include "tst_form.moc"
