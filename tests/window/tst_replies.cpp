// The reply handler: how the bytes waiting at each call are split between the protocol
// log and the variable snapshot, the snapshot line, the LEDs and the toggles, the settling
// pump, and random chunkings of mixed replies checked against what was sent.
#include "protocol/Frame.h"
#include "protocol/Snapshot.h"
#include "tst_protocol_fixture.h"
#include "window/ErrorBox.h"
#include "window/OpenDialog.h"

#include <QEventLoop>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

using protocol_test::HexText;
using protocol_test::Snapshot;
using protocol_test::Window;

namespace {

void RequestSnapshot(Window& w) {
    w.form->Requests.ReadingVariables = true;
    w.form->Requests.ReplyIndex = 0;
    w.form->Requests.SnapshotText.clear();
}

// The values of a snapshot line, without its timestamp; empty when it has none.
QString SnapshotValues(const QString& line) {
    static const QRegularExpression stamped(
        QStringLiteral("^((?:[0-9A-F]{2} )+)\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"));
    const auto match = stamped.match(line);
    return match.hasMatch() ? match.captured(1) : QString();
}

QList<bool> Shown(const std::initializer_list<QWidget*>& pictures) {
    QList<bool> shown;
    for (QWidget* picture : pictures)
        shown.append(!picture->isHidden());
    return shown;
}

QList<bool> Bits(std::uint8_t byte) {
    QList<bool> bits;
    for (int bit = 7; bit >= 0; --bit)
        bits.append((byte >> bit) & 1);
    return bits;
}

// The module on the recording driver, answering through the link's own notification path: every
// frame written gets its reply fed, a snapshot for "read variables" (each with its own
// external-input byte, so that every snapshot line differs), the acknowledge for any other.
class AnsweringModule : public QObject {
public:
    explicit AnsweringModule(Window& w) : w_(w) {
        connect(&timer_, &QTimer::timeout, this, [this] { Answer(); });
        timer_.start(1);
    }
    void Answer() {
        const auto frames = w_.Frames();
        for (; answered_ < frames.size(); ++answered_) {
            const bool snapshot = frames[answered_].Command() == 8;
            if (snapshot && holdSnapshots) return;
            w_.driver->Feed(snapshot ? Snapshot(std::uint8_t(answered_)) : "\x06");
        }
    }
    bool holdSnapshots = false; // snapshot requests wait for their answer until this is cleared
    int Requests(std::uint8_t command) const {
        int count = 0;
        for (const auto& frame : w_.Frames())
            count += frame.Command() == command;
        return count;
    }

private:
    Window& w_;
    QTimer timer_;
    std::size_t answered_ = 0;
};

} // namespace

class RepliesTest : public QObject {
    Q_OBJECT

private slots:
    // Each entry of calls is what waits at one call of the handler.
    void bytesGoToTheLogOrTheSnapshot_data() {
        QTest::addColumn<int>("pendingBefore");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QList<QByteArray>>("calls");
        QTest::addColumn<QList<int>>("takenPerCall");
        QTest::addColumn<QString>("log");             // what the log gains
        QTest::addColumn<QByteArray>("snapshotLine"); // the values shown; empty: line unchanged
        QTest::addColumn<bool>("readingAfter");
        QTest::addColumn<int>("pendingAfter");
        // Fed during the closing pump of the last call, followed there by a click on "Start"
        // (which then waits for the snapshot nested inside the reply handler).
        QTest::addColumn<QByteArray>("fedInPump");
        // The poll's timeout asks for a new snapshot just before the last call.
        QTest::addColumn<bool>("requestAgainBeforeLastCall");

        const QByteArray snapshot = Snapshot(0x81, 0x42, 0x01);
        QTest::newRow("20, 20 and 10 bytes")
            << 0 << true << QList<QByteArray>{snapshot.left(20), snapshot.mid(20, 20), snapshot.mid(40)}
            << QList<int>{20, 20, 10} << "" << snapshot << false << 0 << QByteArray() << false;
        QTest::newRow("50 in one call") << 0 << true << QList<QByteArray>{snapshot} << QList<int>{50} << ""
                                        << snapshot << false << 0 << QByteArray() << false;
        QTest::newRow("owed acknowledge first, in a call of its own")
            << 1 << true << QList<QByteArray>{QByteArray("\x06") + snapshot, {}} << QList<int>{1, 50} << "06 "
            << snapshot << false << 0 << QByteArray() << false;
        QTest::newRow("negative acknowledge abandons the snapshot")
            << 0 << true << QList<QByteArray>{Snapshot(0, 0, 0, 0x15).left(30)} << QList<int>{30}
            << HexText(Snapshot(0, 0, 0, 0x15).left(30)) << QByteArray() << false << 0 << QByteArray()
            << false;
        QTest::newRow("52 bytes in the completing call")
            << 0 << true << QList<QByteArray>{snapshot.left(10), snapshot.mid(10) + "\x77\x88"}
            << QList<int>{10, 42} << "" << snapshot + "\x77\x88" << false << 0 << QByteArray() << false;
        QTest::newRow("read program byte's two bytes in separate calls")
            << 2 << true << QList<QByteArray>{"\x06", "\x42"} << QList<int>{1, 1} << "06 42 " << QByteArray()
            << false << 0 << QByteArray() << false;
        QTest::newRow("unrequested bytes")
            << 0 << false << QList<QByteArray>{"\x01\x02\x03"} << QList<int>{3} << "01 02 03 " << QByteArray()
            << false << 0 << QByteArray() << false;
        QTest::newRow("more than owed, no snapshot: all logged")
            << 1 << false << QList<QByteArray>{"\x06\x06\x06", {}} << QList<int>{1, 2} << "06 06 06 "
            << QByteArray() << false << 0 << QByteArray() << false;
        QTest::newRow("snapshot still collecting")
            << 0 << true << QList<QByteArray>{snapshot.left(49)} << QList<int>{49} << "" << QByteArray()
            << true << 0 << QByteArray() << false;
        QTest::newRow("20 + 30 with a click between")
            << 0 << true << QList<QByteArray>{snapshot.left(20)} << QList<int>{20} << "\r\nRun:  " << snapshot
            << false << 1 << snapshot.mid(20) << false;
        QTest::newRow("49 + 1 with a click between")
            << 0 << true << QList<QByteArray>{snapshot.left(49)} << QList<int>{49} << "\r\nRun:  " << snapshot
            << false << 1 << snapshot.mid(49) << false;
        QTest::newRow("late byte after the poll's timeout is byte 0 of the next snapshot")
            << 0 << true << QList<QByteArray>{snapshot.left(49), snapshot.mid(49)} << QList<int>{49, 1}
            << HexText(snapshot.mid(49)) << QByteArray() << false << 0 << QByteArray() << true;
    }
    void bytesGoToTheLogOrTheSnapshot() {
        QFETCH(int, pendingBefore);
        QFETCH(bool, requested);
        QFETCH(QList<QByteArray>, calls);
        QFETCH(QList<int>, takenPerCall);
        QFETCH(QString, log);
        QFETCH(QByteArray, snapshotLine);
        QFETCH(bool, readingAfter);
        QFETCH(int, pendingAfter);
        QFETCH(QByteArray, fedInPump);
        QFETCH(bool, requestAgainBeforeLastCall);
        Window w;
        w.HoldNotifications();
        w.form->Requests.PendingReplyBytes = pendingBefore;
        if (requested) RequestSnapshot(w);
        const QString lineBefore = w.ui().Label_Memory->text();

        for (qsizetype i = 0; i < calls.size(); ++i) {
            if (i + 1 == calls.size() && requestAgainBeforeLastCall) RequestSnapshot(w);
            if (!calls[i].isEmpty()) w.FeedAndWait(calls[i]);
            if (i + 1 == calls.size() && !fedInPump.isEmpty()) {
                // The link announces these bytes in the pump, where the waiting click runs:
                // they complete the snapshot, and the click goes ahead.
                w.form->FTDIUSB1->SetRxEventCount(1);
                QTimer::singleShot(0, w.form.get(), [&] {
                    w.FeedAndWait(fedInPump);
                    w.ui().Button1->click();
                });
            }
            const qint64 waiting = w.form->FTDIUSB1->RxDataCount();
            w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
            QCOMPARE(waiting - w.form->FTDIUSB1->RxDataCount(), takenPerCall[i]);
            QCOMPARE_GE(w.form->Requests.PendingReplyBytes, 0);
            // Nothing shows before the snapshot completes.
            if (i + 1 < calls.size()) QCOMPARE(w.ui().Label_Memory->text(), lineBefore);
        }

        QCOMPARE(w.ui().Memo1->text(), log);
        QCOMPARE(w.form->FTDIUSB1->RxDataCount(), 0);
        if (snapshotLine.isEmpty())
            QCOMPARE(w.ui().Label_Memory->text(), lineBefore);
        else
            QCOMPARE(SnapshotValues(w.ui().Label_Memory->text()), HexText(snapshotLine));
        QCOMPARE(w.form->Requests.ReadingVariables, readingAfter);
        QCOMPARE(w.form->Requests.PendingReplyBytes, pendingAfter);
        // The click went out once the snapshot was in, not after giving it up.
        if (!fedInPump.isEmpty()) QCOMPARE(w.WireText(), QStringLiteral("01M 00 00 00 00"));
        QVERIFY(!w.form->Requests.SnapshotSettling);
        QVERIFY(!w.form->DisplayUpdating);
    }

    void snapshotTextCollectsEarlierCalls() {
        Window w;
        w.HoldNotifications();
        RequestSnapshot(w);
        const QByteArray snapshot = Snapshot();
        w.FeedAndWait(snapshot.left(20));
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        QCOMPARE(w.form->Requests.SnapshotText, HexText(snapshot.left(20)));
        QCOMPARE(w.form->Requests.ReplyIndex, 20);
        w.FeedAndWait(snapshot.mid(20));
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        // Completion leaves the index and the earlier chunks as they are.
        QCOMPARE(w.form->Requests.SnapshotText, HexText(snapshot.left(20)));
        QCOMPARE(w.form->Requests.ReplyIndex, 50);
        // Bytes after completion take the log and reset the index.
        w.FeedAndWait("\x06");
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("06 "));
        QCOMPARE(w.form->Requests.ReplyIndex, 0);
    }

    void repliesStandOnTheCommandsLine() {
        Window w;
        w.HoldNotifications();
        w.ui().Button7->click();
        w.FeedAndWait("\x06");
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        w.FeedAndWait("\xAB");
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nRead EEPROM:  06 AB "));
    }

    void ledsAndTogglesFollowTheSnapshot_data() {
        QTest::addColumn<int>("externalInput");
        QTest::addColumn<int>("input");
        QTest::addColumn<int>("output");
        QTest::newRow("outputs 0x81, external input 0x01") << 0x01 << 0x00 << 0x81;
        QTest::newRow("inputs 0x42, external input 0x80") << 0x80 << 0x42 << 0x00;
        QTest::newRow("all set") << 0xFF << 0xFF << 0xFF;
        QTest::newRow("all clear after all set") << 0x00 << 0x00 << 0x00;
    }
    void ledsAndTogglesFollowTheSnapshot() {
        QFETCH(int, externalInput);
        QFETCH(int, input);
        QFETCH(int, output);
        Window w;
        w.HoldNotifications();
        auto complete = [&](std::uint8_t e, std::uint8_t i, std::uint8_t o) {
            RequestSnapshot(w);
            w.FeedAndWait(Snapshot(e, i, o));
            w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        };
        complete(0xFF, 0xFF, 0xFF); // every picture and toggle starts from the other state
        complete(std::uint8_t(externalInput), std::uint8_t(input), std::uint8_t(output));
        auto& ui = w.ui();
        QCOMPARE(Shown({ui.IMG_LED_O7, ui.IMG_LED_O6, ui.IMG_LED_O5, ui.IMG_LED_O4, ui.IMG_LED_O3,
                        ui.IMG_LED_O2, ui.IMG_LED_O1, ui.IMG_LED_O0}),
                 Bits(std::uint8_t(output)));
        QCOMPARE(Shown({ui.IMG_LED_I7, ui.IMG_LED_I6, ui.IMG_LED_I5, ui.IMG_LED_I4, ui.IMG_LED_I3,
                        ui.IMG_LED_I2, ui.IMG_LED_I1, ui.IMG_LED_I0}),
                 Bits(std::uint8_t(input)));
        QList<bool> bright;
        for (TShape* toggle : {ui.Shape9, ui.Shape10, ui.Shape11, ui.Shape12, ui.Shape13, ui.Shape14,
                               ui.Shape15, ui.Shape16}) {
            QVERIFY(toggle->BrushColor() == QColor(0, 255, 0) || toggle->BrushColor() == QColor(0, 128, 0));
            bright.append(toggle->BrushColor() == QColor(0, 255, 0));
        }
        QCOMPARE(bright, Bits(std::uint8_t(externalInput)));
        QCOMPARE(int(w.form->ExternalInputByte), externalInput);
        QCOMPARE(int(w.form->InputByte), input);
        QCOMPARE(int(w.form->OutputByte), output);
    }

    void abandonedSnapshotKeepsTheDisplay() {
        Window w;
        w.HoldNotifications();
        RequestSnapshot(w);
        w.FeedAndWait(Snapshot(0x01, 0x02, 0x81));
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        const QString line = w.ui().Label_Memory->text();
        RequestSnapshot(w);
        w.FeedAndWait(Snapshot(0x00, 0x00, 0x00, 0x15));
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        QCOMPARE(w.ui().Label_Memory->text(), line);
        QVERIFY(!w.ui().IMG_LED_O7->isHidden());
        QCOMPARE(w.ui().Shape16->BrushColor(), QColor(0, 255, 0));
        QCOMPARE(int(w.form->OutputByte), 0x81); // bytes after the failed acknowledge are not captured
    }

    // The message pump at the end of a completing call runs with the snapshot settling:
    // a poll tick there sees it still outstanding, a command goes ahead at once.
    void closingPumpRunsWhileSettling() {
        Window w;
        w.HoldNotifications();
        RequestSnapshot(w);
        w.FeedAndWait(Snapshot());
        bool ran = false, readingInPump = true, settlingInPump = false;
        QTimer::singleShot(0, w.form.get(), [&] {
            ran = true;
            readingInPump = w.form->Requests.ReadingVariables;
            settlingInPump = w.form->Requests.SnapshotSettling;
        });
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        QVERIFY(ran);
        QVERIFY(!readingInPump);
        QVERIFY(settlingInPump);
        QVERIFY(!w.form->Requests.SnapshotSettling);
    }

    // A loop that a click opens inside the reply handler's closing pump (a dialog or an error box
    // held open, the download, a snapshot wait) does not hold the module's replies back: the
    // link announces them there and they are served as they arrive, so polling goes on, the
    // snapshot line follows each answer and the log each acknowledge while the loop runs.
    void repliesAreServedInLoopsNestedInTheClosingPump_data() {
        QTest::addColumn<QString>("loop");
        QTest::addColumn<int>("snapshotsShownInside"); // at least, each a different line
        QTest::addColumn<int>("repliesLoggedInside");  // acknowledges, at least
        QTest::newRow("file dialog held open, polling on") << "dialog" << 3 << 0;
        QTest::newRow("error box held open, polling on") << "error box" << 3 << 0;
        QTest::newRow("download") << "download" << 0 << 3;
        QTest::newRow("snapshot wait") << "snapshot wait" << 1 << 0;
    }
    void repliesAreServedInLoopsNestedInTheClosingPump() {
        QFETCH(QString, loop);
        QFETCH(int, snapshotsShownInside);
        QFETCH(int, repliesLoggedInside);
        Window w;
        QTemporaryDir dir;
        AnsweringModule module(w);
        if (snapshotsShownInside > 1) w.ui().CheckBox9->setChecked(true); // polls every 10 ms
        QVERIFY(w.form->FTDIUSB1->RxEventCount() != 0);

        // What the loop sees of the window while it runs.
        bool inside = false;
        QSet<QString> linesShownInside;
        qsizetype logAtEntry = 0;
        int repliesInside = 0;
        QString lineAtEntry;
        auto enter = [&] {
            inside = true;
            lineAtEntry = w.ui().Label_Memory->text();
            logAtEntry = w.ui().Memo1->length();
            module.holdSnapshots = false;
        };
        auto look = [&] {
            if (!inside) return;
            if (w.ui().Label_Memory->text() != lineAtEntry)
                linesShownInside.insert(w.ui().Label_Memory->text());
            repliesInside = int(w.ui().Memo1->text().mid(logAtEntry).count(QStringLiteral("06 ")));
        };
        // Looks while the loop runs, and once more as it ends, still inside the pump.
        auto leave = [&] {
            look();
            inside = false;
        };
        QTimer probe;
        connect(&probe, &QTimer::timeout, w.form.get(), look);
        probe.start(1);
        // A dialog or an error box: a modal loop until enough was seen, with a generous bound.
        auto holdOpen = [&] {
            enter();
            QEventLoop modal;
            QTimer enough;
            connect(&enough, &QTimer::timeout, &modal, [&] {
                if (linesShownInside.size() >= snapshotsShownInside) modal.quit();
            });
            enough.start(5);
            QTimer::singleShot(15000, &modal, &QEventLoop::quit);
            modal.exec();
            leave();
        };
        w.form->OpenDialog->TestChooser = [&](const TOpenDialog&) {
            if (loop == u"dialog") {
                holdOpen();
                return QString();
            }
            const QString path = dir.filePath(QStringLiteral("image.bin"));
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(3000, '\x5A')) != 3000)
                return QString();
            enter();
            return path;
        };
        QStringList errorBoxes;
        varnek::SetErrorPresenter([&](const QString&, const QString& text) {
            errorBoxes.append(text);
            holdOpen();
        });
        w.ui().ED_W_Data->setText(QStringLiteral("no number"));

        // The loop is opened by a click that the first reply's closing pump dispatches.
        bool opened = false, finished = false;
        const TNotifyEvent handler = w.form->FTDIUSB1->OnRxCount;
        w.form->FTDIUSB1->OnRxCount = [&](TFTDIUSB* sender) {
            if (!opened) {
                opened = true;
                QTimer::singleShot(0, w.form.get(), [&] {
                    QVERIFY(!inside);
                    if (loop == u"dialog" || loop == u"download") {
                        w.ui().Button14->click();
                    } else if (loop == u"error box") {
                        w.ui().Button6->click();
                    } else {
                        QVERIFY(w.form->Requests
                                    .ReadingVariables); // asked for before the reply that runs this pump
                        enter();
                        w.ui().Button2->click();
                    }
                    leave();
                    finished = true;
                });
            }
            handler(sender);
        };
        w.ui().Button1->click();
        if (loop == u"snapshot wait") {
            // Answered only once the wait runs: the snapshot is outstanding when the click comes.
            module.holdSnapshots = true;
            w.ui().Button9->click();
        }
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);

        QCOMPARE_GE(int(linesShownInside.size()), snapshotsShownInside);
        QCOMPARE_GE(repliesInside, repliesLoggedInside);
        for (const QString& line : linesShownInside)
            QVERIFY2(SnapshotValues(line).startsWith(QStringLiteral("06 01 ")), qPrintable(line));
        if (loop == u"error box") QCOMPARE(errorBoxes.size(), 1);
        if (loop == u"snapshot wait") {
            // The wait ended on the answer, not by giving up, and the waiting click went out then.
            QCOMPARE(linesShownInside.size(), 1);
            QCOMPARE(module.Requests(1), 1);
        }
        // Every reply is in: nothing waits, nothing is owed.
        w.ui().CheckBox9->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(w.form->FTDIUSB1->RxDataCount() == 0 &&
                                     w.form->Requests.PendingReplyBytes == 0 &&
                                     !w.form->Requests.ReadingVariables,
                                 20000);
        w.form->FTDIUSB1->OnRxCount = handler;
    }

    // The closing pump of the call that completes a snapshot dispatches a click that opens a loop
    // (the file dialog, an error box) and holds it open: the snapshot settles when the click
    // comes, but the loop's time is the operator's, and polling at 10 ms goes on in it, new
    // requests going out and their answers coming in while it is open.
    void pollingGoesOnInLoopsOpenedWhileASnapshotSettles_data() {
        QTest::addColumn<QString>("loop");
        QTest::newRow("file dialog") << "dialog";
        QTest::newRow("error box") << "error box";
    }
    void pollingGoesOnInLoopsOpenedWhileASnapshotSettles() {
        QFETCH(QString, loop);
        Window w;
        AnsweringModule module(w);
        w.ui().CheckBox9->setChecked(true); // polls every 10 ms
        QVERIFY(w.form->FTDIUSB1->RxEventCount() != 0);

        // Open until five requests went out meanwhile, or for half the poll's timeout of 3000 ms:
        // a tick that waited as if the settled snapshot were outstanding would ask for nothing.
        constexpr int kEnoughRequests = 5;
        int requestsInside = -1, snapshotsShownInside = 0;
        auto holdOpen = [&] {
            const int requestsAtEntry = module.Requests(8);
            QSet<QString> linesShown{w.ui().Label_Memory->text()};
            QEventLoop modal;
            QTimer enough;
            connect(&enough, &QTimer::timeout, &modal, [&] {
                linesShown.insert(w.ui().Label_Memory->text());
                if (module.Requests(8) - requestsAtEntry >= kEnoughRequests) modal.quit();
            });
            enough.start(5);
            QTimer::singleShot(1500, &modal, &QEventLoop::quit);
            modal.exec();
            requestsInside = module.Requests(8) - requestsAtEntry;
            snapshotsShownInside = int(linesShown.size()) - 1;
        };
        w.form->OpenDialog->TestChooser = [&](const TOpenDialog&) {
            holdOpen();
            return QString();
        };
        varnek::SetErrorPresenter([&](const QString&, const QString&) { holdOpen(); });
        w.ui().ED_W_Data->setText(QStringLiteral("no number"));

        // The click is posted by the call that is about to complete a snapshot, so its own pump
        // dispatches it.
        bool posted = false, finished = false, settlingAtClick = false;
        const TNotifyEvent handler = w.form->FTDIUSB1->OnRxCount;
        w.form->FTDIUSB1->OnRxCount = [&](TFTDIUSB* sender) {
            const bool completes =
                w.form->Requests.ReadingVariables && w.form->Requests.PendingReplyBytes == 0 &&
                w.form->Requests.ReplyIndex + sender->RxDataCount() >= varnek::kSnapshotLength;
            if (!posted && completes) {
                posted = true;
                QTimer::singleShot(0, w.form.get(), [&] {
                    settlingAtClick = w.form->Requests.SnapshotSettling;
                    (loop == u"dialog" ? w.ui().Button14 : w.ui().Button6)->click();
                    finished = true;
                });
            }
            handler(sender);
        };
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        QVERIFY(settlingAtClick);
        QCOMPARE_GE(requestsInside, kEnoughRequests);
        QCOMPARE_GE(snapshotsShownInside, 1);

        w.ui().CheckBox9->setChecked(false);
        QTRY_VERIFY_WITH_TIMEOUT(w.form->FTDIUSB1->RxDataCount() == 0 &&
                                     w.form->Requests.PendingReplyBytes == 0 &&
                                     !w.form->Requests.ReadingVariables,
                                 20000);
        w.form->FTDIUSB1->OnRxCount = handler;
    }

    // Replies of commands and snapshots, with and without a failed acknowledge, cut into
    // random pieces. Every byte shows up exactly once and in order, either in the log or
    // in a snapshot line; the count of owed bytes never goes below zero; a snapshot is
    // shown exactly when it was answered with an acknowledge and no data byte of a command
    // reply stood at index 0 before it (a read-byte reply split across calls abandons it).
    void randomChunkingsKeepEveryByteOnce() {
        Window w;
        w.HoldNotifications();
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        const QByteArray context = QStringLiteral("seed %1").arg(seed).toLatin1();
        QByteArray fedBytes, seenBytes;
        int predictedRounds = 0;

        for (int round = 0; round < 80; ++round) {
            QByteArray stream;
            bool dataByteOwed = false;
            const int commands = rng.bounded(4);
            for (int c = 0; c < commands; ++c) {
                const bool readsByte = rng.bounded(2) == 1;
                w.form->Requests.PendingReplyBytes += readsByte ? 2 : 1;
                stream.append('\x06');
                if (readsByte) {
                    stream.append(char(rng.bounded(256)));
                    dataByteOwed = true;
                }
            }
            const QByteArray commandReplies = stream;
            const int kind = rng.bounded(4); // 0, 1: snapshot; 2: refused snapshot; 3: unrequested bytes
            QByteArray snapshot;
            if (kind <= 2) {
                RequestSnapshot(w);
                snapshot = Snapshot(std::uint8_t(rng.bounded(256)), std::uint8_t(rng.bounded(256)),
                                    std::uint8_t(rng.bounded(256)), kind == 2 ? 0x15 : 0x06);
                stream += snapshot;
            } else {
                stream += QByteArray(1 + rng.bounded(5), '\x5A');
            }
            fedBytes += stream;

            const QString logBefore = w.ui().Memo1->text();
            QList<QByteArray> shown;
            qsizetype fed = 0;
            while (fed < stream.size() || w.form->FTDIUSB1->RxDataCount() > 0) {
                if (fed < stream.size()) {
                    const qsizetype piece = std::min<qsizetype>(1 + rng.bounded(60), stream.size() - fed);
                    w.FeedAndWait(stream.mid(fed, piece));
                    fed += piece;
                }
                // As the link does: call again as long as bytes wait.
                while (w.form->FTDIUSB1->RxDataCount() > 0) {
                    const bool wasReading = w.form->Requests.ReadingVariables;
                    const qsizetype logLength = w.ui().Memo1->text().size();
                    w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
                    QVERIFY2(w.form->Requests.PendingReplyBytes >= 0, context);
                    seenBytes += QByteArray::fromHex(w.ui().Memo1->text().mid(logLength).toLatin1());
                    if (wasReading && !w.form->Requests.ReadingVariables &&
                        w.form->Requests.ReplyIndex >= 50) {
                        shown.append(
                            QByteArray::fromHex(SnapshotValues(w.ui().Label_Memory->text()).toLatin1()));
                        seenBytes += shown.last();
                    }
                }
            }
            QVERIFY2(w.form->Requests.PendingReplyBytes == 0, context);
            QVERIFY2(!w.form->Requests.ReadingVariables, context);
            QVERIFY2(shown.size() <= 1 && (shown.isEmpty() || shown.first() == snapshot), context);
            if (!dataByteOwed) {
                ++predictedRounds;
                const bool answered = kind <= 1;
                QVERIFY2(shown == (answered ? QList<QByteArray>{snapshot} : QList<QByteArray>{}), context);
                const QByteArray logged =
                    QByteArray::fromHex(w.ui().Memo1->text().mid(logBefore.size()).toLatin1());
                QVERIFY2(logged == (answered ? commandReplies : stream), context);
            }
        }
        QVERIFY2(seenBytes == fedBytes, context);
        QVERIFY(predictedRounds > 0);
    }
};

QTEST_MAIN(RepliesTest)
#include "tst_replies.moc"
