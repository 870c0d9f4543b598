// Discovery against real module simulators, each a separate process with its own virtual
// adapter: found and named, lost when the simulator ends (the adapter unplugged), and a
// new one found at a later tick of the window's own scan.
#include "ui_main.h"
#include "window/ErrorBox.h"
#include "window/main.h"

#include <QLabel>
#include <QProcess>
#include <QtTest>
#include <memory>

namespace {

// One simulator process, ready once it reports the adapter it listens on.
class Simulator {
public:
    explicit Simulator(const QString& serial) {
        process_.setProgram(QStringLiteral(VARNEK_SIM_PATH));
        process_.setArguments({QStringLiteral("--description=Varnek RS485"),
                               QStringLiteral("--serial=") + serial, QStringLiteral("--no-timing"),
                               QStringLiteral("--no-stdin")});
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    ~Simulator() { Unplug(); }

    bool WaitUntilListening() {
        if (!process_.waitForStarted(20000)) return false;
        QDeadlineTimer deadline(20000);
        while (!errors_.contains("listening ") && !deadline.hasExpired()) {
            process_.waitForReadyRead(100);
            errors_ += process_.readAllStandardError();
            if (process_.state() == QProcess::NotRunning) break;
        }
        return errors_.contains("listening ");
    }

    // What went wrong, for a failed start.
    QByteArray Diagnostics() const { return process_.errorString().toUtf8() + ": " + errors_; }

    // Ends the simulator as pulling the plug would: its adapter goes away.
    void Unplug() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(10000);
        }
    }

private:
    QProcess process_;
    QByteArray errors_;
};

} // namespace

class DiscoverySimulatorTest : public QObject {
    Q_OBJECT
private slots:
    void followsUnplugAndReplug();
};

void DiscoverySimulatorTest::followsUnplugAndReplug() {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer ends a multi-threaded process that starts another program; the
    // same lifecycle runs under it over the recording driver (tst_discovery).
    QSKIP("starting the simulator process is not supported under the thread sanitizer");
#endif
    ResetProtocolState();
    QStringList errorBoxes;
    const varnek::ErrorPresenter previous =
        varnek::SetErrorPresenter([&](const QString&, const QString& text) { errorBoxes.append(text); });
    auto first = std::make_unique<Simulator>(QStringLiteral("SIM00001"));
    QVERIFY2(first->WaitUntilListening(), first->Diagnostics().constData());

    auto form = std::make_unique<TForm_Main>();
    QLabel* label = form->ui->LB_USBRS485;
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("USB-Modul: Varnek RS485 (SIM00001)"), 15000);
    QVERIFY(form->FTDIUSB1->Enabled());
    QVERIFY(!form->Timer2->isActive());
    QCOMPARE(form->FTDIUSB1->Baudrate(), 750000u);

    first->Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("USB-Modul:"), 15000);
    QVERIFY(!form->FTDIUSB1->Enabled());
    QVERIFY(form->Timer2->isActive());

    Simulator second(QStringLiteral("SIM00002"));
    QVERIFY2(second.WaitUntilListening(), second.Diagnostics().constData());
    QTRY_COMPARE_WITH_TIMEOUT(label->text(), QStringLiteral("USB-Modul: Varnek RS485 (SIM00002)"), 15000);
    QVERIFY(form->FTDIUSB1->Enabled());

    QVERIFY(form->close());
    QVERIFY(!form->FTDIUSB1->Enabled());
    form.reset();
    QCOMPARE(errorBoxes, QStringList());
    varnek::SetErrorPresenter(previous);
}

QTEST_MAIN(DiscoverySimulatorTest)
#include "tst_discovery_sim.moc"
