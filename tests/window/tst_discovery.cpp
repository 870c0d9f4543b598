// Adapter discovery and the connection's lifecycle over the recording driver: what a scan
// opens and names, the rate the controller type gives the adapter, adapters that cannot be
// opened, the loss of the adapter, and closing the window with the link open or while a
// handler waits.
#include "tst_form_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

using form_test::Devices;
using form_test::Window;

namespace {

const QString kNoAdapter = QStringLiteral("USB-Modul:");

QString Label(Window& w) {
    return w.ui().LB_USBRS485->text();
}

// The rate last given to the open adapter, or 0 when none was given.
int LastBaudRateSet(Window& w) {
    const QStringList calls = w.CallsStartingWith(QStringLiteral("FT_SetBaudRate("));
    if (calls.isEmpty()) return 0;
    return calls.last().section(u'(', 1).chopped(1).toInt();
}

QStringList OpenedNames(Window& w) {
    QStringList names;
    for (const QString& call : w.CallsStartingWith(QStringLiteral("Open(")))
        names.append(call.section(u'(', 1).chopped(1));
    return names;
}

} // namespace

class DiscoveryTest : public QObject {
    Q_OBJECT
private slots:
    void nothingToOpenScansSilently_data();
    void nothingToOpenScansSilently();
    void foundAtTheFirstTick();
    void descriptionMustMatchExactly_data();
    void descriptionMustMatchExactly();
    void controllerTypeDecidesTheRate_data();
    void controllerTypeDecidesTheRate();
    void adapterThatCannotBeOpenedIsPassedOver_data();
    void adapterThatCannotBeOpenedIsPassedOver();
    void tickWhileConnectedLeavesTheLinkAlone();
    void unplugResetsTheLabelAndScansAgain();
    void closingTheWindowClosesTheLink();
    void closingWhileAPressWaitsEndsTheProgram();
    void commandsWithoutAnAdapterLeaveNothingOwed();
};

void DiscoveryTest::nothingToOpenScansSilently_data() {
    QTest::addColumn<Devices>("devices");
    QTest::addColumn<bool>("driverCannotCount");
    QTest::newRow("no adapter") << Devices{} << false;
    QTest::newRow("driver cannot count") << Devices{{"Varnek RS485", "S1"}} << true;
    QTest::newRow("other adapters only")
        << Devices{{"FT232R USB UART", "A1"}, {"USB <-> Serial", "A2"}} << false;
}

void DiscoveryTest::nothingToOpenScansSilently() {
    QFETCH(Devices, devices);
    QFETCH(bool, driverCannotCount);
    Window w(devices);
    w.driver->failList = driverCannotCount;
    for (int tick = 0; tick < 3; ++tick)
        w.form->Timer2Timer(w.form->Timer2);
    QCOMPARE(Label(w), kNoAdapter);
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    QVERIFY(w.form->Timer2->isActive());
    QCOMPARE(OpenedNames(w), QStringList());
    QCOMPARE(w.errorBoxes, QStringList());
}

void DiscoveryTest::foundAtTheFirstTick() {
    Window w(Devices{{"Varnek RS485", "VN000042"}});
    QCOMPARE(Label(w), kNoAdapter);
    // The window's own timer: the first scan comes about a second after creation.
    QTRY_COMPARE_WITH_TIMEOUT(Label(w), QStringLiteral("USB-Modul: Varnek RS485 (VN000042)"), 10000);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    QVERIFY(!w.form->Timer2->isActive());
    QCOMPARE(w.form->FTDIUSB1->Device_Number(), 0u);
    QCOMPARE(OpenedNames(w), QStringList{"VN000042"});
    QCOMPARE(LastBaudRateSet(w), 750000);
    QCOMPARE(w.form->FTDIUSB1->Baudrate(), 750000u);
    QLabel* label = w.ui().LB_USBRS485;
    QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(label->text()));
}

void DiscoveryTest::descriptionMustMatchExactly_data() {
    QTest::addColumn<QString>("description");
    QTest::newRow("lower case") << "varnek rs485";
    QTest::newRow("upper case") << "VARNEK RS485";
    QTest::newRow("trailing blank") << "Varnek RS485 ";
    QTest::newRow("leading blank") << " Varnek RS485";
    QTest::newRow("shorter") << "Varnek RS48";
    QTest::newRow("longer") << "Varnek RS4850";
}

void DiscoveryTest::descriptionMustMatchExactly() {
    QFETCH(QString, description);
    Window w(Devices{{description.toStdString(), "NEAR"}});
    w.form->Timer2Timer(w.form->Timer2);
    QCOMPARE(OpenedNames(w), QStringList());
    QCOMPARE(Label(w), kNoAdapter);
    QVERIFY(w.form->Timer2->isActive());

    // The scan passes over it to an adapter further down the list that does match.
    w.driver->devices.push_back({"Varnek RS485", "EXACT"});
    w.form->Timer2Timer(w.form->Timer2);
    QCOMPARE(OpenedNames(w), QStringList{"EXACT"});
    QCOMPARE(Label(w), QStringLiteral("USB-Modul: Varnek RS485 (EXACT)"));
    QCOMPARE(w.form->FTDIUSB1->Device_Number(), 1u);
}

void DiscoveryTest::controllerTypeDecidesTheRate_data() {
    QTest::addColumn<bool>("tickedBeforeOpen");
    QTest::addColumn<QList<bool>>("changesWhileConnected");
    QTest::addColumn<int>("expectedRate");
    QTest::newRow("not ticked") << false << QList<bool>{} << 750000;
    QTest::newRow("ticked before the open") << true << QList<bool>{} << 625000;
    QTest::newRow("ticked while connected") << false << QList<bool>{true} << 625000;
    QTest::newRow("ticked then unticked while connected") << false << QList<bool>{true, false} << 750000;
    QTest::newRow("unticked while connected") << true << QList<bool>{false} << 750000;
}

void DiscoveryTest::controllerTypeDecidesTheRate() {
    QFETCH(bool, tickedBeforeOpen);
    QFETCH(QList<bool>, changesWhileConnected);
    QFETCH(int, expectedRate);
    Window w(Devices{{"Varnek RS485", "S1"}});
    w.ui().CB_AT89LP4052->setChecked(tickedBeforeOpen);
    // While the link is closed the rate is only stored: nothing reaches an adapter.
    QCOMPARE(LastBaudRateSet(w), 0);
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    QCOMPARE(LastBaudRateSet(w), tickedBeforeOpen ? 625000 : 750000);
    for (bool ticked : changesWhileConnected) {
        w.ui().CB_AT89LP4052->setChecked(ticked);
        QCOMPARE(LastBaudRateSet(w), ticked ? 625000 : 750000);
    }
    QCOMPARE(LastBaudRateSet(w), expectedRate);
    QCOMPARE(w.form->FTDIUSB1->Baudrate(), std::uint32_t(expectedRate));
}

void DiscoveryTest::adapterThatCannotBeOpenedIsPassedOver_data() {
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QString>("expectedLabel");
    QTest::addColumn<QStringList>("expectedOpens");
    QTest::newRow("first held by another program")
        << QStringList{"FIRST"} << "USB-Modul: Varnek RS485 (SECOND)" << QStringList{"FIRST", "SECOND"};
    QTest::newRow("both held") << QStringList{"FIRST", "SECOND"} << kNoAdapter
                               << QStringList{"FIRST", "SECOND"};
    // With both free the scan stops at the first it opened: the label names the one in use.
    QTest::newRow("both free") << QStringList{} << "USB-Modul: Varnek RS485 (FIRST)" << QStringList{"FIRST"};
}

void DiscoveryTest::adapterThatCannotBeOpenedIsPassedOver() {
    QFETCH(QStringList, held);
    QFETCH(QString, expectedLabel);
    QFETCH(QStringList, expectedOpens);
    Window w(Devices{{"Varnek RS485", "FIRST"}, {"Varnek RS485", "SECOND"}});
    for (const QString& serial : held)
        w.driver->failOpenSerials.insert(serial.toStdString());
    w.form->Timer2Timer(w.form->Timer2);
    QCOMPARE(Label(w), expectedLabel);
    QCOMPARE(OpenedNames(w), expectedOpens);
    const bool connected = expectedLabel != kNoAdapter;
    QCOMPARE(w.form->FTDIUSB1->Enabled(), connected);
    QCOMPARE(w.form->Timer2->isActive(), !connected);
    QCOMPARE(w.errorBoxes, QStringList());
}

void DiscoveryTest::tickWhileConnectedLeavesTheLinkAlone() {
    Window w(Devices{{"Varnek RS485", "FIRST"}});
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    w.driver->devices.insert(w.driver->devices.begin(), {"Varnek RS485", "NEWCOMER"});
    w.driver->ClearCalls();
    w.form->Timer2Timer(w.form->Timer2); // a tick that was already queued when the link opened
    QCOMPARE(OpenedNames(w), QStringList());
    QCOMPARE(Label(w), QStringLiteral("USB-Modul: Varnek RS485 (FIRST)"));
    QVERIFY(w.form->FTDIUSB1->Enabled());
    QVERIFY(!w.form->Timer2->isActive());
}

void DiscoveryTest::unplugResetsTheLabelAndScansAgain() {
    Window w(Devices{{"Varnek RS485", "FIRST"}});
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    QVERIFY(!w.form->Timer2->isActive());

    w.driver->Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(Label(w), kNoAdapter, 10000);
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    QVERIFY(w.form->Timer2->isActive());

    // Plugged in again (as another adapter): the next tick of the window's own timer opens it.
    RecordingDriver replugged;
    replugged.devices = {{"Varnek RS485", "SECOND"}};
    QTRY_COMPARE_WITH_TIMEOUT(Label(w), QStringLiteral("USB-Modul: Varnek RS485 (SECOND)"), 10000);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    QVERIFY(!w.form->Timer2->isActive());
    w.form.reset(); // closes the link while its driver is still there
}

void DiscoveryTest::closingTheWindowClosesTheLink() {
    Window w(Devices{{"Varnek RS485", "S1"}});
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.driver->ClearCalls();
    QVERIFY(w.form->close());
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    QVERIFY(w.form->Closing);
    QVERIFY(!w.form->Timer2->isActive());
    QCOMPARE(w.CallsStartingWith(QStringLiteral("FT_W32_CloseHandle")).size(), 1);
    QVERIFY(w.form->isHidden());
}

void DiscoveryTest::closingWhileAPressWaitsEndsTheProgram() {
    Window w(Devices{{"Varnek RS485", "S1"}});
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    w.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
    w.driver->ClearCalls();
    w.form->Requests.ReadingVariables = true; // a snapshot is outstanding: the press waits for it

    bool pressStarted = false;
    bool pressEnded = false;
    bool waitingWhenClosed = false;
    QTimer::singleShot(0, w.form.get(), [&] {
        pressStarted = true;
        QTest::mouseClick(w.ui().Shape9, Qt::LeftButton);
        pressEnded = true;
    });
    QTimer::singleShot(300, w.form.get(), [&] {
        waitingWhenClosed = pressStarted && !pressEnded;
        w.form->close();
    });
    // Should the program not end, this ends the loop with a code the test does not expect.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
    watchdog.start(20000);

    // The application's own loop, as the program runs it: closing the last window ends it.
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(waitingWhenClosed);
    QVERIFY(pressEnded);
    QVERIFY(w.driver->Wire().empty());
    QCOMPARE(w.ui().ED_InputExt_Data->text(), QStringLiteral("0"));
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    QCOMPARE(w.errorBoxes, QStringList());
}

// Commands given while no adapter is open count replies that can never come: the link that
// opens later owes nothing, and its first snapshot is shown as soon as it is in.
void DiscoveryTest::commandsWithoutAnAdapterLeaveNothingOwed() {
    Window w;
    w.FillCommandFields();
    for (QAbstractButton* button :
         {w.ui().Button1, w.ui().Button1, w.ui().Button1, w.ui().Button6, w.ui().Button6})
        button->click();
    QCOMPARE(w.form->Requests.PendingReplyBytes, 5); // counted all the same
    w.ui().Button9->click();                         // a request that never went out
    const QString log = w.ui().Memo1->text();

    w.driver->devices = {{"Varnek RS485", "LATE"}};
    w.form->Timer2Timer(w.form->Timer2);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    w.ui().Button9->click();
    QByteArray snapshot("\x06\x01\x00\x00\x00\x81", 6);
    snapshot.append(QByteArray(44, '\x33'));
    w.driver->Feed(snapshot);
    QTRY_VERIFY_WITH_TIMEOUT(w.ui().Label_Memory->text().startsWith(u"06 01 00 00 00 81 33 "), 10000);
    QVERIFY(!w.ui().IMG_LED_O7->isHidden());
    QCOMPARE(w.ui().Memo1->text(), log); // no byte of the snapshot taken for an old command
    QCOMPARE(w.form->Requests.PendingReplyBytes, 0);
    QVERIFY(!w.form->Requests.ReadingVariables);
    w.form.reset(); // closes the link while its driver is still there
}

QTEST_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
