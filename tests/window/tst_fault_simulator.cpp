// The real window against faulty modules in simulator processes of their own: the adapter
// pulled at random points of a download, a silent module while every command button is
// clicked, and modules that refuse, drop reply bytes or flood the line. The program must
// end up searching and reconnect, leave no thread or descriptor behind, stay responsive,
// log what came, and keep its memory bounded.
#include "testing/SimulatorProcess.h"
#include "tst_fault_support.h"
#include "window/OpenDialog.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>

using fault_test::Connected;
using fault_test::OpenDescriptors;
using fault_test::ResidentKiB;
using fault_test::Scaled;
using fault_test::Threads;
using protocol_test::HostCharacters;
using protocol_test::Simulator;

namespace {

// The module's characters to the host in a trace, in order, as the log writes them ("06 00 ").
QString ModuleBytes(const QString& traceFile) {
    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QString bytes;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("< ")) bytes += QString::fromLatin1(line.mid(2, 2)) + u' ';
    return bytes;
}

// The log without its tags: every reply byte logged, in order.
QString LoggedBytes(const QString& log) {
    static const QRegularExpression tag(QStringLiteral("\r\n[^:]*:  "));
    return QString(log).remove(tag);
}

} // namespace

class FaultSimulatorTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // The plug pulled after a random number of characters of a download, again and again:
    // each time the download ends, the window searches, and a new module is found; nothing
    // is left behind from the links that were lost.
    void adapterPulledDuringDownloads() {
        constexpr int kFileBytes = 2048;
        const int rounds = Scaled(20);
        const QString imagePath = dir.filePath(QStringLiteral("pulled.bin"));
        {
            QFile file(imagePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(kFileBytes, '\x5A'));
        }
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        Connected w;
        w.form->OpenDialog->TestChooser = [imagePath](const TOpenDialog&) { return imagePath; };
        int descriptors = -1, threads = -1;
        qint64 slowestReconnectMs = 0;
        for (int round = 0; round < rounds; ++round) {
            const int pulledAfter = 1 + int(rng.bounded(kFileBytes * 8));
            const QString context = QStringLiteral("seed %1, round %2, pulled after %3 characters")
                                        .arg(seed)
                                        .arg(round)
                                        .arg(pulledAfter);
            {
                QElapsedTimer appeared;
                Simulator simulator(
                    {"--no-timing", "--unplug-after", QString::number(pulledAfter), "--no-stdin"});
                QVERIFY2(simulator.Ready(), simulator.Errors());
                appeared.start();
                QVERIFY2(w.WaitForLink(), qPrintable(context));
                slowestReconnectMs = std::max(slowestReconnectMs, appeared.elapsed());
                w.ui().Button14->click(); // returns when the download has ended, whole or cut short
                QTRY_VERIFY2_WITH_TIMEOUT(!w.form->FTDIUSB1->Enabled(), qPrintable(context), 20000);
            }
            for (const QString& box : std::as_const(w.errorBoxes))
                QVERIFY2(
                    box.startsWith(QStringLiteral("Verbindung zum USB-Modul verloren, Datei ab Adresse ")),
                    qPrintable(context + QStringLiteral(": ") + box));
            w.errorBoxes.clear();
            QCOMPARE(w.ui().LB_USBRS485->text(), QStringLiteral("USB-Modul:"));
            // The first round's count is the measure: Qt opens some descriptors of its own once.
            if (round == 0) {
                descriptors = OpenDescriptors();
                threads = Threads();
                continue;
            }
            QTRY_VERIFY2_WITH_TIMEOUT(OpenDescriptors() <= descriptors, qPrintable(context), 10000);
            QTRY_VERIFY2_WITH_TIMEOUT(Threads() <= threads, qPrintable(context), 10000);
        }
        qInfo("slowest reconnect after the module appeared: %lld ms", slowestReconnectMs);
    }

    // A module that never answers, polling every 10 ms, and every command button clicked while
    // the snapshot is outstanding: the clicks nest in each other's waits, the window keeps
    // serving events, each wait gives up, and every command ends up logged and on the wire.
    void silentModuleWhileEveryButtonIsClicked() {
        const QString trace = dir.filePath(QStringLiteral("silent.trace"));
        Simulator simulator({"--silent", "--trace", trace});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.FillCommandFields();
        w.form->Timer1->setInterval(10);
        w.ui().CheckBox9->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.form->Requests.ReadingVariables, 10000);

        const std::pair<QAbstractButton*, QString> clicks[] = {
            {w.ui().Button1, "Run:  "},           {w.ui().Button2, "Stop:  "},
            {w.ui().Button3, "Single Step:  "},   {w.ui().Button4, "Write Enable:  "},
            {w.ui().Button5, "Write Disable:  "}, {w.ui().Button6, "Write EEPROM:  "},
            {w.ui().Button7, "Read EEPROM:  "},   {w.ui().Button9, ""},
            {w.ui().Button10, "Task Zeit:  "},    {w.ui().Button11, "Clear Memory:  "},
            {w.ui().Button12, "Setze Bit:  "},    {w.ui().Button13, "Setze Byte:  "},
            {w.ui().Button15, "Input Extern:  "}, {w.ui().Button16, "Reset:  "},
        };
        const QString frames[] = {
            "01M 00 00 00 00", "01M 00 01 00 01",          "01M 00 02 00 02",       "01M 00 03 00 03",
            "01M 00 04 00 04", "01M 00 05 03 2C 01 AB E0", "01M 00 06 02 FF 01 08", "01M 00 09 01 2C 36",
            "01M 00 0A 00 0A", "01M 00 0B 02 00 00 0D",    "01M 00 0C 02 00 00 0E", "01M 00 0D 01 81 8F",
            "01M 00 0E 00 0E",
        };
        // Each click from a timer of its own, so that it runs nested in the waits of the ones before.
        int clicked = 0, served = 0;
        QTimer heartbeat;
        connect(&heartbeat, &QTimer::timeout, w.form.get(), [&] {
            if (clicked == int(std::size(clicks))) ++served; // an event served while all of them wait
        });
        heartbeat.start(20);
        // A wait that never gives up holds the test's own wait below it for good: end loudly instead.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, w.form.get(), [] { qFatal("a command's wait never gave up"); });
        watchdog.start(120000);
        for (int i = 0; i < int(std::size(clicks)); ++i)
            QTimer::singleShot(5 * i, w.form.get(), [&, i] {
                ++clicked;
                clicks[i].first->click();
            });
        QTRY_COMPARE_WITH_TIMEOUT(clicked, int(std::size(clicks)), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(served > 0, 10000);
        for (const auto& [button, tag] : clicks) {
            if (tag.isEmpty()) continue;
            QTRY_VERIFY2_WITH_TIMEOUT(w.ui().Memo1->text().count(QStringLiteral("\r\n") + tag) == 1,
                                      qPrintable(w.ui().Memo1->text()), 30000);
        }
        for (const QString& frame : frames)
            QTRY_VERIFY2_WITH_TIMEOUT(HostCharacters(trace).count(frame) == 1, qPrintable(frame), 30000);
        // Snapshots go on being asked for, one at a time, and the log holds nothing but the tags.
        const int requests = int(HostCharacters(trace).count(QStringLiteral("01M 00 08 00 08")));
        QTRY_VERIFY_WITH_TIMEOUT(HostCharacters(trace).count(QStringLiteral("01M 00 08 00 08")) > requests,
                                 20000);
        watchdog.stop();
        w.ui().CheckBox9->setChecked(false);
        QCOMPARE(LoggedBytes(w.ui().Memo1->text()), QString());
        QVERIFY(w.errorBoxes.isEmpty());
    }

    // A module that answers 0x15 to everything, one that drops reply bytes, one that floods the
    // line with unrequested bytes: what came is logged, memory stays bounded but for the log's
    // own text, and clicks go on being answered.
    void faultyModules_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("floodMs"); // how long the flood is let run before the clicks
        QTest::newRow("refuses everything") << QStringList{"--nak"} << 0;
        QTest::newRow("drops reply bytes") << QStringList{"--drop-reply-bytes", "1"} << 0;
        QTest::newRow("floods 100000 bytes a second") << QStringList{"--garbage", "100000"} << Scaled(10000);
    }
    void faultyModules() {
        QFETCH(QStringList, options);
        QFETCH(int, floodMs);
        const QString trace = dir.filePath(QStringLiteral("faulty.trace"));
        QFile::remove(trace);
        Simulator simulator(options + QStringList{"--trace", trace});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        const qint64 residentBefore = ResidentKiB();
        QVERIFY(w.WaitForLink());
        if (floodMs > 0) {
            QTest::qWait(floodMs); // the flood runs; the window serves it meanwhile
            QVERIFY(!LoggedBytes(w.ui().Memo1->text()).isEmpty());
        }
        const qint64 logChars = w.ui().Memo1->text().size();
        const qint64 grownKiB = ResidentKiB() - residentBefore;
        qInfo("resident memory grew by %lld KiB with %lld characters in the log", grownKiB, logChars);
#if !defined(__SANITIZE_ADDRESS__)
        // The log's text costs a few bytes a character; the rest (rings, buffers) is bounded.
        QVERIFY2(grownKiB < 64 * 1024 + logChars * 8 / 1024, qPrintable(QString::number(grownKiB)));
        // And the log itself is bounded: however long the flood, the program stays within 100 MB of
        // its start.
        QVERIFY2(grownKiB < 100'000'000 / 1024, qPrintable(QString::number(grownKiB)));
#endif
        QCOMPARE_LE(logChars, w.ui().Memo1->maximumLength());
        // Clicks are still answered: each frame goes out and its tag stands in the log.
        w.ui().Button7->click(); // two reply bytes
        QTRY_VERIFY_WITH_TIMEOUT(w.ui().Memo1->text().contains(QStringLiteral("\r\nRead EEPROM:  ")), 10000);
        w.ui().Button1->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui().Memo1->text().contains(QStringLiteral("\r\nRun:  ")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            HostCharacters(trace).endsWith(QStringLiteral("01M 00 06 02 00 00 08 01M 00 00 00 00")), 10000);
        if (floodMs == 0) {
            // Every byte that left the module is logged, once and in order.
            QTRY_COMPARE_WITH_TIMEOUT(LoggedBytes(w.ui().Memo1->text()), ModuleBytes(trace), 10000);
            QVERIFY(!ModuleBytes(trace).isEmpty() || options.contains(QStringLiteral("--drop-reply-bytes")));
        }
        QVERIFY(w.errorBoxes.isEmpty());
    }
};

QTEST_MAIN(FaultSimulatorTest)
#include "tst_fault_simulator.moc"
