// The window with benches reached through the ssh stand-in: it connects to a bench's simulator
// ("… auf bench"), reads its variables and puts "Start" on the bench's bus; a host that does not
// answer leaves the event loop answering while the scans go on; a host that cannot be reached is
// told once in the protocol log; the dialog "Entfernte Rechner…" keeps only host names that
// cannot pass for options of ssh.
#include "testing/RemoteBench.h"
#include "testing/SimulatorProcess.h"
#include "tst_window_fixture.h"
#include "window/RemoteHostsDialog.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using protocol_test::HostCharacters;
using protocol_test::Simulator;

class RemoteWindowTest : public QObject {
    Q_OBJECT
    QTemporaryDir configuration_;
private slots:
    void initTestCase() {
        // The dialog's host list goes to the test's own settings, not the user's.
        qputenv("XDG_CONFIG_HOME", configuration_.path().toLocal8Bit());
        QCoreApplication::setOrganizationName(QStringLiteral("varnek-test"));
        qunsetenv("VARNEK_REMOTE");
    }
    void connectsToABenchAndStartReachesItsBus();
    void hostThatDoesNotAnswerLeavesTheWindowLive();
    void unreachableHostToldOnceInTheLog();
    void dialogKeepsOnlyHostNames();
};

void RemoteWindowTest::connectsToABenchAndStartReachesItsBus() {
    // The bench runs `varnek bridge` itself.
    remote_test::Bench bench(QStringLiteral(VARNEK_PROGRAM_PATH));
    QTemporaryDir files;
    const QString trace = files.filePath(QStringLiteral("trace"));
    auto simulator = bench.OnBench([&] {
        return std::make_unique<Simulator>(
            QStringList{QStringLiteral("--no-timing"), QStringLiteral("--trace"), trace});
    });
    QVERIFY2(simulator->Ready(), simulator->Errors().constData());

    window_test::Window w(window_test::Driver::Program);
    w.form->SetCommandLineRemoteHosts({QStringLiteral("bench")});
    QTRY_COMPARE_WITH_TIMEOUT(w.ui().LB_USBRS485->text(),
                              QStringLiteral("USB-Modul: Varnek RS485 (VSIM0001 auf bench)"), 20000);
    QVERIFY(w.form->FTDIUSB1->Enabled());

    QTest::mouseClick(w.ui().Button9, Qt::LeftButton); // "Variablen lesen"
    QTRY_VERIFY_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes == 0 && !w.form->Requests.ReadingVariables,
                             5000);
    QTest::mouseClick(w.ui().Button1, Qt::LeftButton); // "Start"
    QTRY_VERIFY_WITH_TIMEOUT(HostCharacters(trace).endsWith(QLatin1String("01M 00 00 00 00")), 5000);
    QVERIFY(HostCharacters(trace).contains(QLatin1String("01M 00 08 00 08")));
    // Polled through the bridge, the snapshot line is kept current.
    w.ui().CheckBox9->setChecked(true);
    QTRY_VERIFY_WITH_TIMEOUT(HostCharacters(trace).count(QLatin1String("01M 00 08 00 08")) >= 5, 10000);
    const QString snapshot = w.ui().Label_Memory->text();
    QVERIFY(snapshot.startsWith(QLatin1String("06 ")));
    QTRY_VERIFY_WITH_TIMEOUT(w.ui().Label_Memory->text() != snapshot, 10000);
    w.ui().CheckBox9->setChecked(false);

    // The bench's simulator unplugged: the link is lost, and found again once it is back.
    simulator->Unplug();
    QTRY_COMPARE_WITH_TIMEOUT(w.ui().LB_USBRS485->text(), QStringLiteral("USB-Modul:"), 15000);
    simulator =
        bench.OnBench([] { return std::make_unique<Simulator>(QStringList{QStringLiteral("--no-timing")}); });
    QVERIFY2(simulator->Ready(), simulator->Errors().constData());
    QTRY_COMPARE_WITH_TIMEOUT(w.ui().LB_USBRS485->text(),
                              QStringLiteral("USB-Modul: Varnek RS485 (VSIM0001 auf bench)"), 20000);
    QVERIFY(w.form->close());
    QCOMPARE(w.errorBoxes, QStringList());
}

void RemoteWindowTest::hostThatDoesNotAnswerLeavesTheWindowLive() {
    remote_test::Bench bench(QStringLiteral(VARNEK_PROGRAM_PATH));
    window_test::Window w(window_test::Driver::Program);
    w.form->SetCommandLineRemoteHosts({QStringLiteral("silent")});
    // A probe ticking every 10 ms while the scans run: the longest pause between its ticks is how
    // long the event loop was held.
    QElapsedTimer sinceTick;
    qint64 longestPause = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout,
                     [&] { longestPause = std::max(longestPause, sinceTick.restart()); });
    sinceTick.start();
    probe.start();
    QTest::qWait(3500); // three scans
    probe.stop();
    QVERIFY2(longestPause < 100,
             qPrintable(QStringLiteral("the event loop was held %1 ms").arg(longestPause)));
    QCOMPARE(w.ui().LB_USBRS485->text(), QStringLiteral("USB-Modul:"));
    QVERIFY(w.form->Timer2->isActive());
}

void RemoteWindowTest::unreachableHostToldOnceInTheLog() {
    remote_test::Bench bench(QStringLiteral(VARNEK_PROGRAM_PATH));
    window_test::Window w(window_test::Driver::Program);
    w.form->SetCommandLineRemoteHosts({QStringLiteral("nohost")});
    const QString line = QStringLiteral("Entfernter Rechner nohost nicht erreichbar: ssh: Could not resolve "
                                        "hostname nohost: Name or service not known");
    QTRY_VERIFY_WITH_TIMEOUT(w.ui().Memo1->text().contains(line), 5000);
    QTest::qWait(1500);
    QCOMPARE(w.ui().Memo1->text().count(line), 1);
}

void RemoteWindowTest::dialogKeepsOnlyHostNames() {
    TRemoteHostsDialog dialog({QStringLiteral("bench1")}, {});
    for (const QString& refused : {QStringLiteral("-oProxyCommand=x"), QStringLiteral("a b"), QString()}) {
        dialog.ED_Host->setText(refused);
        QTest::mouseClick(dialog.BT_Add, Qt::LeftButton);
        QVERIFY2(dialog.LB_Message->text().contains(QLatin1String("kein Rechnername")), qPrintable(refused));
    }
    dialog.ED_Host->setText(QStringLiteral("lab@bench2"));
    QTest::mouseClick(dialog.BT_Add, Qt::LeftButton);
    QCOMPARE(dialog.Hosts(), (QStringList{QStringLiteral("bench1"), QStringLiteral("lab@bench2")}));
    StoreRemoteHosts(dialog.Hosts());
    QCOMPARE(StoredRemoteHosts(), dialog.Hosts());
    QVERIFY(!dialog.ED_Host->accessibleName().isEmpty());
    QVERIFY(!dialog.LB_Hosts->accessibleName().isEmpty());
    StoreRemoteHosts({});
}

QTEST_MAIN(RemoteWindowTest)
#include "tst_remote_window.moc"
