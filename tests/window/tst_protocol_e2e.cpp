// End to end against the module simulator in a process of its own: the window finds the
// simulated adapter, the command buttons put exactly their characters on the bus, a
// snapshot fills the display, polling recovers from a faulty module, a 64 KiB image
// ends up in the module's program memory, and each module of a bus has its own history.
#include "controls/history/HistoryView.h"
#include "protocol/Snapshot.h"
#include "testing/SimulatorProcess.h"
#include "tst_protocol_fixture.h"
#include "window/OpenDialog.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>

using protocol_test::HostCharacters;
using protocol_test::Simulator;

namespace {

// The window over the program's own driver: its scan finds the simulated adapter.
struct Connected : window_test::Window {
    Connected() : window_test::Window(window_test::Driver::Program) {}
};

QString SnapshotValues(const QString& line) {
    static const QRegularExpression stamped(
        QStringLiteral("^((?:[0-9A-F]{2} ){50})\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    const auto match = stamped.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

class ProtocolEndToEndTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void commandButtonsPutTheirCharactersOnTheBus() {
        const QString trace = dir.filePath(QStringLiteral("commands.trace"));
        Simulator simulator({"--no-timing", "--trace", trace});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.FillCommandFields();
        const std::pair<QAbstractButton*, QString> clicks[] = {
            {w.ui().Button1, "01M 00 00 00 00"},          {w.ui().Button2, "01M 00 01 00 01"},
            {w.ui().Button3, "01M 00 02 00 02"},          {w.ui().Button4, "01M 00 03 00 03"},
            {w.ui().Button6, "01M 00 05 03 2C 01 AB E0"}, {w.ui().Button5, "01M 00 04 00 04"},
            {w.ui().Button7, "01M 00 06 02 FF 01 08"},    {w.ui().Button10, "01M 00 09 01 2C 36"},
            {w.ui().Button11, "01M 00 0A 00 0A"},         {w.ui().Button12, "01M 00 0B 02 00 00 0D"},
            {w.ui().Button13, "01M 00 0C 02 00 00 0E"},   {w.ui().Button15, "01M 00 0D 01 81 8F"},
            {w.ui().Button16, "01M 00 0E 00 0E"},
        };
        QStringList expected;
        for (const auto& [button, characters] : clicks) {
            QTest::mouseClick(button, Qt::LeftButton);
            expected.append(characters);
            // Each command's reply is in before the next, so the log is predictable.
            QTRY_COMPARE_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes, 0, 10000);
        }
        QTRY_COMPARE_WITH_TIMEOUT(HostCharacters(trace), expected.join(u' '), 10000);
        const QString log = w.ui().Memo1->text();
        for (const char* tag :
             {"Run:  06 ", "Stop:  06 ", "Write EEPROM:  06 ", "Task Zeit:  06 ", "Reset:  06 "})
            QVERIFY2(log.contains(QStringLiteral("\r\n") + QString::fromUtf8(tag)), qPrintable(log));
        QVERIFY(
            QRegularExpression(QStringLiteral("\r\nRead EEPROM:  06 [0-9A-F]{2} ")).match(log).hasMatch());
        QVERIFY(w.errorBoxes.isEmpty());
    }

    void snapshotFillsTheDisplay() {
        Simulator simulator({"--no-timing", "--inputs", "42", "--outputs", "81"});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.ui().Button9->click();
        QTRY_VERIFY_WITH_TIMEOUT(!SnapshotValues(w.ui().Label_Memory->text()).isEmpty(), 10000);
        const QStringList values =
            SnapshotValues(w.ui().Label_Memory->text()).split(u' ', Qt::SkipEmptyParts);
        QCOMPARE(values.size(), 50);
        QCOMPARE(values[0], QStringLiteral("06"));
        QCOMPARE(values[3], QStringLiteral("42"));
        QCOMPARE(values[5], QStringLiteral("81"));
        auto& ui = w.ui();
        QVERIFY(!ui.IMG_LED_O7->isHidden() && !ui.IMG_LED_O0->isHidden() && ui.IMG_LED_O3->isHidden());
        QVERIFY(!ui.IMG_LED_I6->isHidden() && !ui.IMG_LED_I1->isHidden() && ui.IMG_LED_I7->isHidden());
        QVERIFY(!w.form->Requests.ReadingVariables);
        QCOMPARE(ui.Memo1->text(), QString()); // the snapshot is not logged
    }

    // A module whose replies come short is asked again after the timeout; once a sound
    // module answers, the display is current again.
    void pollingRecoversFromShortReplies() {
        const QString trace = dir.filePath(QStringLiteral("poll.trace"));
        Connected w;
        {
            Simulator faulty({"--drop-reply-bytes", "5", "--trace", trace});
            QVERIFY2(faulty.Ready(), faulty.Errors());
            QVERIFY(w.WaitForLink());
            w.form->Timer1->setInterval(10);
            w.ui().CheckBox9->setChecked(true);
            // Each request is 5 characters; a second one means the first timed out.
            QTRY_VERIFY_WITH_TIMEOUT(HostCharacters(trace).count(QStringLiteral("01M 00 08 00 08")) >= 2,
                                     30000);
            QVERIFY(w.ui().CheckBox9->text().startsWith(u"Variablen zyklisch lesen"));
            QVERIFY(SnapshotValues(w.ui().Label_Memory->text()).isEmpty());
        }
        // The faulty module is gone; a sound one takes its place and is found by the scan.
        Simulator sound(QStringList{});
        QVERIFY2(sound.Ready(), sound.Errors());
        QTRY_VERIFY_WITH_TIMEOUT(w.form->FTDIUSB1->Enabled(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!SnapshotValues(w.ui().Label_Memory->text()).isEmpty(), 30000);
        const QString first = w.ui().Label_Memory->text();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui().Label_Memory->text() != first, 10000); // kept current
        w.ui().CheckBox9->setChecked(false);
    }

    // Polling at 10 ms against a module that answers at the line's pace, "Start" clicked at
    // random moments, some of them while a snapshot is arriving: every click goes out as soon
    // as the snapshot is in, its acknowledge stands after its tag, and no snapshot's bytes
    // are given up and logged as a command's reply.
    void clicksWhilePollingGoOutAtOnce() {
        const QString trace = dir.filePath(QStringLiteral("clicks.trace"));
        Simulator simulator({"--outputs", "81", "--trace", trace});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.form->Timer1->setInterval(10);
        w.ui().CheckBox9->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!SnapshotValues(w.ui().Label_Memory->text()).isEmpty(), 10000);

        constexpr int kClicks = 30;
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        int clicks = 0;
        bool clicking = false;
        QTimer clicker;
        clicker.setTimerType(Qt::PreciseTimer);
        connect(&clicker, &QTimer::timeout, w.form.get(), [&] {
            clicker.setInterval(1 + int(rng.bounded(15)));
            // One click at a time, each after the previous one's acknowledge, so the log is predictable.
            if (clicking || clicks >= kClicks || w.form->Requests.PendingReplyBytes != 0) return;
            clicking = true;
            ++clicks;
            w.ui().Button1->click();
            clicking = false;
        });
        clicker.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(clicks == kClicks && w.form->Requests.PendingReplyBytes == 0, 120000);
        clicker.stop();
        // Polling still shows fresh snapshots afterwards.
        const QString last = w.ui().Label_Memory->text();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui().Label_Memory->text() != last, 10000);
        w.ui().CheckBox9->setChecked(false);

        QString expected;
        for (int i = 0; i < kClicks; ++i)
            expected += QStringLiteral("\r\nRun:  06 ");
        QVERIFY2(w.ui().Memo1->text() == expected,
                 qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(w.ui().Memo1->text())));
        QCOMPARE(HostCharacters(trace).count(QStringLiteral("01M 00 00 00 00")), kClicks);
        QVERIFY(w.errorBoxes.isEmpty());
    }

    // Polling at 10 ms against a module that answers at the line's pace, the file dialog opened
    // 40 times, each by a click that the closing pump of the call completing a snapshot
    // dispatches, and held open: no snapshot is outstanding as it opens, and in every opening
    // new ones are asked for and shown.
    void pollingGoesOnWhileTheFileDialogIsOpen() {
        Simulator simulator(QStringList{});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.form->Timer1->setInterval(10);
        w.ui().CheckBox9->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(!SnapshotValues(w.ui().Label_Memory->text()).isEmpty(), 10000);

        constexpr int kOpenings = 40;
        constexpr int kEnoughSnapshots = 2;
        QList<int> shownPerOpening; // new snapshot lines seen while each opening stood open
        w.form->OpenDialog->TestChooser = [&](const TOpenDialog&) {
            QSet<QString> lines{w.ui().Label_Memory->text()};
            QEventLoop modal;
            QTimer look;
            connect(&look, &QTimer::timeout, &modal, [&] {
                lines.insert(w.ui().Label_Memory->text());
                if (lines.size() > kEnoughSnapshots) modal.quit();
            });
            look.start(1);
            // Half the poll's timeout: a poll that waited as if a snapshot were outstanding shows none.
            QTimer::singleShot(1500, &modal, &QEventLoop::quit);
            modal.exec();
            shownPerOpening.append(int(lines.size()) - 1);
            return QString();
        };
        // The next opening only after one that went well, so a failure ends the test at once.
        const auto goOn = [&] {
            return shownPerOpening.size() < kOpenings &&
                   (shownPerOpening.isEmpty() || shownPerOpening.last() >= kEnoughSnapshots);
        };
        bool posted = false;
        const TNotifyEvent handler = w.form->FTDIUSB1->OnRxCount;
        w.form->FTDIUSB1->OnRxCount = [&](TFTDIUSB* sender) {
            const bool completes =
                w.form->Requests.ReadingVariables && w.form->Requests.PendingReplyBytes == 0 &&
                w.form->Requests.ReplyIndex + sender->RxDataCount() >= varnek::kSnapshotLength;
            if (!posted && completes && goOn()) {
                posted = true;
                QTimer::singleShot(0, w.form.get(), [&] {
                    w.ui().Button14->click();
                    posted = false;
                });
            }
            handler(sender);
        };
        QTRY_VERIFY_WITH_TIMEOUT(!posted && !goOn(), 120000);
        w.ui().CheckBox9->setChecked(false);
        w.form->FTDIUSB1->OnRxCount = handler;

        const bool everyOpeningSawSnapshots =
            std::all_of(shownPerOpening.begin(), shownPerOpening.end(),
                        [](int shown) { return shown >= kEnoughSnapshots; });
        QString shown;
        for (int count : shownPerOpening)
            shown += QStringLiteral("%1 ").arg(count);
        QVERIFY2(everyOpeningSawSnapshots, qPrintable(shown));
        QCOMPARE(shownPerOpening.size(), kOpenings);
        QVERIFY(w.errorBoxes.isEmpty());
    }

    void imageOf64KiBEndsUpInProgramMemory() {
        const QString dump = dir.filePath(QStringLiteral("memory.bin"));
        const QString imagePath = dir.filePath(QStringLiteral("image.bin"));
        QByteArray image(65536, Qt::Uninitialized);
        for (auto& byte : image)
            byte = char(QRandomGenerator::global()->bounded(256));
        {
            QFile file(imagePath);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        Simulator simulator({"--no-timing", "--dump-memory", dump});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.form->OpenDialog->TestChooser = [imagePath](const TOpenDialog&) { return imagePath; };
        w.ui().Button4->click(); // memory open for writing
        QTRY_COMPARE_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes, 0, 10000);
        w.ui().Button14->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes, 0, 60000);
        simulator.Stop();
        QFile memory(dump);
        QVERIFY(memory.open(QIODevice::ReadOnly));
        QVERIFY(memory.readAll() == image);
        // Every reply logged after the download's tag.
        QString replies;
        for (int i = 0; i < 65536; ++i)
            replies += QStringLiteral("06 ");
        QVERIFY(w.ui().Memo1->text().endsWith(QStringLiteral("\r\nWrite EEPROM File:  ") + replies));
        QVERIFY(w.errorBoxes.isEmpty());
    }

    // On a bus of two simulated modules, each snapshot goes into the history of the module it
    // was asked of, and the page "Verlauf" shows the module at "Varnek Adresse".
    void historyKeepsEachModulesSnapshots() {
        Simulator simulator({"--no-timing", "--module", "1:inputs=11", "--module", "5:inputs=55"});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        const HistoryView& view = *w.ui().HistoryView1;
        for (const char* address : {"1", "5", "1"}) {
            w.ui().Edit1->setText(QString::fromLatin1(address));
            const std::size_t before = view.store().count();
            w.ui().Button9->click();
            QTRY_COMPARE_WITH_TIMEOUT(view.store().count(), before + 1, 10000);
        }
        const auto inputs = [&](std::uint8_t module) {
            QList<int> held;
            view.store().module(module).visitAll([&](const varnek::history::Snapshot& snapshot) {
                held.append(snapshot.values[varnek::SnapshotIndex::inputs]);
            });
            return held;
        };
        QCOMPARE(inputs(1), (QList<int>{0x11, 0x11}));
        QCOMPARE(inputs(5), (QList<int>{0x55}));
        QCOMPARE(int(view.shownModule()), 1);
        w.ui().Edit1->setText(QStringLiteral("5"));
        QCOMPARE(view.shownHistory().count(), std::size_t{1});
        QVERIFY(w.errorBoxes.isEmpty());
    }
};

QTEST_MAIN(ProtocolEndToEndTest)
#include "tst_protocol_e2e.moc"
