// The I/O panel's external-input toggles: the byte a press builds from the box and the
// toggle's colour and sends with "Input Extern", any mouse button and double clicks, a box
// that holds no number, presses while the toggles are recoloured, presses made while a
// snapshot is outstanding, and a closed link.
#include "tst_form_support.h"

#include "controls/Shape.h"
#include "window/InputToggle.h"

#include <QLineEdit>

using form_test::Devices;
using form_test::Window;

namespace {

// A shape is found by its object name alone. An unknown name ends the whole test program through
// qFatal, so callers can use the pointer without a null check.
TShape* Toggle(Window& w, const QString& name) {
    auto* toggle = w.form->findChild<TShape*>(name);
    if (!toggle) qFatal("no toggle %s", qPrintable(name));
    return toggle;
}

// A window whose link is open on the recording driver, its calls cleared.
void Connect(Window& w) {
    // The scan handler is called directly instead of waiting for its timer. The calls are cleared
    // last, so what a test later finds on the wire comes from its own presses and not from opening
    // the link.
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    w.driver->ClearCalls();
}

} // namespace

class IoPanelTest : public QObject {
    Q_OBJECT
private slots:
    void toggledInputByte_data();
    void toggledInputByte();
    void pressSendsTheBoxWithTheBitChanged_data();
    void pressSendsTheBoxWithTheBitChanged();
    void doubleClickSendsTwice();
    void boxWithoutANumberEndsThePress_data();
    void boxWithoutANumberEndsThePress();
    void pressWhileTheTogglesAreRecolouredDoesNothing();
    void pressesDuringASnapshotAddUpWhenItEnds();
    void pressWithTheLinkClosedOnlyRewritesAndLogs();
};

// The tag is the toggle's bit as a mask, 128 for bit 7. The bit takes the opposite of what the
// toggle shows, not of what the box holds: box 0x80 with tag 128 shown clear stays 0x80, because
// the bit is set once more.
void IoPanelTest::toggledInputByte_data() {
    QTest::addColumn<int>("box");
    QTest::addColumn<int>("tag");
    QTest::addColumn<bool>("shownSet");
    QTest::addColumn<int>("expected");
    QTest::newRow("set bit 7") << 0 << 128 << false << 0x80;
    QTest::newRow("clear bit 7") << 0x80 << 128 << true << 0x00;
    QTest::newRow("set again") << 0x80 << 128 << false << 0x80;
    QTest::newRow("clear an already clear bit") << 0x01 << 128 << true << 0x01;
    // Only the low byte of the box counts: 511 is 0x1FF, which leaves 0xFF, and clearing bit 0
    // gives 0xFE. In the same way -1 leaves 0xFF, and 0x12345600 leaves 0x00, to which tag 4 adds
    // 0x04.
    QTest::newRow("511 counts as FF") << 511 << 1 << true << 0xFE;
    QTest::newRow("-1 counts as FF") << -1 << 128 << true << 0x7F;
    QTest::newRow("large value") << 0x12345600 << 4 << false << 0x04;
}

void IoPanelTest::toggledInputByte() {
    QFETCH(int, box);
    QFETCH(int, tag);
    QFETCH(bool, shownSet);
    QFETCH(int, expected);
    QCOMPARE(int(ToggledInputByte(box, tag, shownSet)), expected);
}

// The rows also pin which bit a shape carries, for example 0x80 for Shape9, 0x10 for Shape12 and
// 0x01 for Shape16. The box is rewritten as 0x and two hex digits, whatever notation it held
// before.
void IoPanelTest::pressSendsTheBoxWithTheBitChanged_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<QStringList>("shownSet"); // toggles bright green from the last snapshot
    QTest::addColumn<QString>("pressed");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QString>("expectedBox");
    QTest::addColumn<int>("expectedByte");
    QTest::newRow("0, Shape9 dark") << "0" << QStringList{} << "Shape9" << Qt::LeftButton << "0x80" << 0x80;
    QTest::newRow("0x80, Shape9 bright")
        << "0x80" << QStringList{"Shape9"} << "Shape9" << Qt::LeftButton << "0x00" << 0x00;
    // Decimal 5 is 0x05, and the bit 0x08 of Shape13 makes it 0x0D.
    QTest::newRow("5, Shape13 dark") << "5" << QStringList{} << "Shape13" << Qt::LeftButton << "0x0D" << 0x0D;
    // This is a second press before a snapshot has recoloured the toggle: the dark colour asks for
    // a set bit again, so the box does not fall back to 0x00.
    QTest::newRow("0x80, Shape9 still dark")
        << "0x80" << QStringList{} << "Shape9" << Qt::LeftButton << "0x80" << 0x80;
    // Only the pressed toggle's colour matters. Bit 0 survives because the box holds 0x01, not
    // because Shape16 is bright, and 0x01 with 0x80 makes 0x81.
    QTest::newRow("0x01, Shape16 bright, Shape9 pressed")
        << "0x01" << QStringList{"Shape16"} << "Shape9" << Qt::LeftButton << "0x81" << 0x81;
    QTest::newRow("0x01, Shape16 bright, Shape16 pressed")
        << "0x01" << QStringList{"Shape16"} << "Shape16" << Qt::LeftButton << "0x00" << 0x00;
    QTest::newRow("right button") << "0" << QStringList{} << "Shape15" << Qt::RightButton << "0x02" << 0x02;
    QTest::newRow("middle button") << "0" << QStringList{} << "Shape12" << Qt::MiddleButton << "0x10" << 0x10;
    QTest::newRow("511 counts as FF")
        << "511" << QStringList{"Shape16"} << "Shape16" << Qt::LeftButton << "0xFE" << 0xFE;
    // The $ marks a hexadecimal number: 0x1FF is cut to 0xFF, and the bright Shape9 clears 0x80
    // from it.
    QTest::newRow("$1FF counts as FF")
        << "$1FF" << QStringList{"Shape9"} << "Shape9" << Qt::LeftButton << "0x7F" << 0x7F;
    QTest::newRow("-1 counts as FF") << "-1" << QStringList{} << "Shape10" << Qt::LeftButton << "0xFF"
                                     << 0xFF;
}

void IoPanelTest::pressSendsTheBoxWithTheBitChanged() {
    QFETCH(QString, box);
    QFETCH(QStringList, shownSet);
    QFETCH(QString, pressed);
    QFETCH(Qt::MouseButton, button);
    QFETCH(QString, expectedBox);
    QFETCH(int, expectedByte);
    Window w(Devices{{"Varnek RS485", "S1"}});
    Connect(w);
    w.ui().ED_InputExt_Data->setText(box);
    // The colours are painted by hand, since no snapshot arrives in this test to set them.
    for (const QString& name : shownSet)
        Toggle(w, name)->SetBrushColor(kBitSetColour);

    QTest::mouseClick(Toggle(w, pressed), button, Qt::KeyboardModifiers(), QPoint(7, 7));
    QCOMPARE(w.ui().ED_InputExt_Data->text(), expectedBox);
    // Comparing the whole list shows that one press sends exactly one command.
    QCOMPARE(w.InputExternBytes(), std::vector<int>{expectedByte});
    QCOMPARE(int(w.Frames().front().address), 1); // the module address from Edit1
    // The press does not recolour: only a snapshot does.
    QCOMPARE(Toggle(w, pressed)->BrushColor(), shownSet.contains(pressed) ? kBitSetColour : kBitClearColour);
    QCOMPARE(w.errorBoxes, QStringList());
}

void IoPanelTest::doubleClickSendsTwice() {
    Window w(Devices{{"Varnek RS485", "S1"}});
    Connect(w);
    // With its timer stopped, the scan handler cannot run during the event processing that
    // follows.
    w.form->Timer2->stop();
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    const QPoint centre = w.ui().Shape9->mapTo(w.form.get(), QPoint(7, 7));
    // Through the window, where a real double click arrives: press, release, double click, release.
    QTest::mouseDClick(w.form->windowHandle(), Qt::LeftButton, {}, centre);
    // No snapshot comes between the presses, so Shape9 is still dark at the second one and 0x80
    // goes out again instead of 0x00.
    QCOMPARE(w.InputExternBytes(), (std::vector<int>{0x80, 0x80}));
}

void IoPanelTest::boxWithoutANumberEndsThePress_data() {
    QTest::addColumn<QString>("box");
    QTest::newRow("letters") << "abc";
    QTest::newRow("empty") << "";
    QTest::newRow("hex prefix only") << "0x";
}

void IoPanelTest::boxWithoutANumberEndsThePress() {
    QFETCH(QString, box);
    Window w(Devices{{"Varnek RS485", "S1"}});
    Connect(w);
    w.ui().ED_InputExt_Data->setText(box);
    const QString logBefore = w.ui().Memo1->text();
    QTest::mouseClick(w.ui().Shape9, Qt::LeftButton);
    // The message quotes the box as it stands. The press ends at the failed conversion, before the
    // box is rewritten and before anything is sent or logged.
    QCOMPARE(w.errorBoxes, QStringList{QStringLiteral("'%1' ist kein gültiger Integerwert.").arg(box)});
    QCOMPARE(w.ui().ED_InputExt_Data->text(), box);
    QVERIFY(w.driver->Wire().empty());
    QCOMPARE(w.ui().Memo1->text(), logBefore);
}

void IoPanelTest::pressWhileTheTogglesAreRecolouredDoesNothing() {
    Window w(Devices{{"Varnek RS485", "S1"}});
    Connect(w);
    w.form->DisplayUpdating = true;
    QTest::mouseClick(w.ui().Shape9, Qt::LeftButton);
    w.form->DisplayUpdating = false;
    QCOMPARE(w.ui().ED_InputExt_Data->text(), QStringLiteral("0"));
    QVERIFY(w.driver->Wire().empty());
    QCOMPARE(w.form->Requests.PendingReplyBytes, 0);
}

void IoPanelTest::pressesDuringASnapshotAddUpWhenItEnds() {
    Window w(Devices{{"Varnek RS485", "S1"}});
    Connect(w);
    w.form->Timer2->stop();
    w.form->Requests.ReadingVariables = true; // a snapshot is outstanding
    bool shape16Pressed = false;
    // While the press on Shape9 waits, Shape16 is pressed; while that one waits too, the
    // snapshot ends. The later press goes on first, the earlier one builds on its byte.
    QTimer::singleShot(0, w.form.get(), [&] {
        QVERIFY(w.driver->Wire().empty());
        // The end of the snapshot has to be queued before the click: the click returns only when
        // its wait is over, and that wait runs the event loop which delivers this timer.
        QTimer::singleShot(0, w.form.get(), [&w] { w.form->Requests.ReadingVariables = false; });
        QTest::mouseClick(w.ui().Shape16, Qt::LeftButton);
        shape16Pressed = true;
    });
    QTest::mouseClick(w.ui().Shape9, Qt::LeftButton);
    // The zero timer can fire only if the press on Shape9 ran the event loop, so this proves that
    // the press did wait.
    QVERIFY(shape16Pressed);
    // The inner press turns 0 into 0x01. The outer one reads the box after its wait, finds 0x01
    // and adds 0x80. Had it read the box before waiting, it would have sent 0x80 and lost bit 0.
    QCOMPARE(w.InputExternBytes(), (std::vector<int>{0x01, 0x81}));
    QCOMPARE(w.ui().ED_InputExt_Data->text(), QStringLiteral("0x81"));
}

void IoPanelTest::pressWithTheLinkClosedOnlyRewritesAndLogs() {
    Window w;
    w.form->Timer2->stop();
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    QTest::mouseClick(w.ui().Shape11, Qt::LeftButton);
    QCOMPARE(w.ui().ED_InputExt_Data->text(), QStringLiteral("0x20"));
    QVERIFY(w.ui().Memo1->text().contains(QStringLiteral("Input Extern:  ")));
    // The reply byte is counted as expected even though no frame went out.
    QCOMPARE(w.form->Requests.PendingReplyBytes, 1);
    QVERIFY(w.driver->Wire().empty());
}

QTEST_MAIN(IoPanelTest)
#include "tst_io_panel.moc"
