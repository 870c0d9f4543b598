// Discovery against real module simulators, each a separate process with its own virtual
// adapter: found and named, lost when the simulator ends (the adapter unplugged), and a
// new one found at a later tick of the window's own scan.
#include "testing/SimulatorProcess.h"
#include "tst_window_fixture.h"

#include <QLabel>
#include <QtTest>
#include <memory>

namespace {

QStringList SimulatorArguments(const QString& serial) {
    return {QStringLiteral("--description=Varnek RS485"), QStringLiteral("--serial=") + serial,
            QStringLiteral("--no-timing")};
}

} // namespace

class DiscoverySimulatorTest : public QObject {
    Q_OBJECT
private slots:
    void followsUnplugAndReplug();
};

void DiscoverySimulatorTest::followsUnplugAndReplug() {
    using protocol_test::Simulator;
    auto first = std::make_unique<Simulator>(SimulatorArguments(QStringLiteral("SIM00001")));
    QVERIFY2(first->Ready(), first->Errors().constData());

    window_test::Window w(window_test::Driver::Program);
    QLabel* label = w.ui().LB_USBRS485;
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("USB-Modul: Varnek RS485 (SIM00001)"), 15000);
    QVERIFY(w.form->FTDIUSB1->Enabled());
    QVERIFY(!w.form->Timer2->isActive());
    QCOMPARE(w.form->FTDIUSB1->Baudrate(), 750000u);

    first->Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("USB-Modul:"), 15000);
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    QVERIFY(w.form->Timer2->isActive());

    Simulator second(SimulatorArguments(QStringLiteral("SIM00002")));
    QVERIFY2(second.Ready(), second.Errors().constData());
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("USB-Modul: Varnek RS485 (SIM00002)"), 15000);
    QVERIFY(w.form->FTDIUSB1->Enabled());

    QVERIFY(w.form->close());
    QVERIFY(!w.form->FTDIUSB1->Enabled());
    w.form.reset();
    QCOMPARE(w.errorBoxes, QStringList());
}

QTEST_MAIN(DiscoverySimulatorTest)
#include "tst_discovery_sim.moc"
