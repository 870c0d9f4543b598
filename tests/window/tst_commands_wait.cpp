// The snapshot wait at the start of every command: nothing is sent or logged while a
// snapshot is outstanding, waiting commands go on most recent first, the wait gives up on
// a closed link and after 3000 ms, and closing the window ends every waiting command.
#include "tst_protocol_fixture.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <algorithm>

using protocol_test::Window;

class CommandsWaitTest : public QObject {
    Q_OBJECT

    // Clicks a button from the event loop, as the operator would, and notes when the
    // click's handler has returned.
    static void ClickLater(Window& w, QAbstractButton* button, int delayMs, bool& finished) {
        QTimer::singleShot(delayMs, w.form.get(), [button, &finished] {
            button->click();
            finished = true;
        });
    }

private slots:
    void commandWaitsForTheOutstandingSnapshot() {
        Window w;
        w.ui().Button9->click(); // snapshot outstanding
        w.driver->ClearCalls();
        bool finished = false;
        QString wireWhenAnswered = QStringLiteral("not answered");
        QString logWhenAnswered;
        ClickLater(w, w.ui().Button1, 0, finished);
        QTimer::singleShot(300, w.form.get(), [&] {
            wireWhenAnswered = w.WireText();
            logWhenAnswered = w.ui().Memo1->text();
            w.driver->Feed(protocol_test::Snapshot());
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QCOMPARE(wireWhenAnswered, QString());
        QCOMPARE(logWhenAnswered, QString());
        QCOMPARE(w.WireText(), QStringLiteral("01M 00 00 00 00"));
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nRun:  "));
        QVERIFY(w.ui().Label_Memory->text().startsWith(protocol_test::HexText(protocol_test::Snapshot())));
    }

    void waitingCommandsGoOnMostRecentFirst() {
        Window w;
        w.ui().Button9->click();
        w.driver->ClearCalls();
        bool startFinished = false, stopFinished = false;
        ClickLater(w, w.ui().Button1, 0, startFinished);
        ClickLater(w, w.ui().Button2, 20, stopFinished); // runs nested inside the first wait
        QTimer::singleShot(300, w.form.get(), [&] { w.driver->Feed(protocol_test::Snapshot()); });
        QTRY_VERIFY_WITH_TIMEOUT(startFinished && stopFinished, 20000);
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nStop:  \r\nRun:  "));
        QCOMPARE(w.WireText(), QStringLiteral("01M 00 01 00 01 01M 00 00 00 00"));
    }

    // A request that never went out (link closed) has no answer to wait for.
    void closedLinkGivesUpAtOnce() {
        Window w(false);
        w.ui().Button9->click();
        QVERIFY(w.form->Requests.ReadingVariables);
        bool pumped = false;
        QTimer::singleShot(0, w.form.get(), [&] { pumped = true; });
        w.ui().Button6->click();
        QVERIFY(!pumped); // went on without processing any event
        QVERIFY(!w.form->Requests.ReadingVariables);
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nWrite EEPROM:  "));
        QCOMPARE(w.form->Requests.PendingReplyBytes, 1);
    }

    void unansweredSnapshotIsGivenUpAfter3000Ms() {
        Window w;
        w.ui().Button9->click();
        w.driver->ClearCalls();
        bool finished = false;
        QElapsedTimer waited;
        qint64 waitedMs = 0;
        QTimer::singleShot(0, w.form.get(), [&] {
            waited.start();
            w.ui().Button2->click();
            waitedMs = waited.elapsed();
            finished = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        QCOMPARE_GE(waitedMs, 3000);
        QVERIFY(!w.form->Requests.ReadingVariables);
        QCOMPARE(w.WireText(), QStringLiteral("01M 00 01 00 01"));
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nStop:  "));
    }

    void unplugDuringTheWaitGivesUp() {
        Window w;
        w.ui().Button9->click();
        bool finished = false;
        ClickLater(w, w.ui().Button16, 0, finished);
        QTimer::singleShot(100, w.form.get(), [&] { w.Close(); });
        QTRY_VERIFY_WITH_TIMEOUT(finished, 20000);
        QVERIFY(!w.form->Requests.ReadingVariables);
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nReset:  "));
    }

    // A stream of replies that comes while each call of the reply handler is in its closing
    // pump takes the link's nested serving to its limit. A command clicked in the innermost pump
    // waits for the outstanding snapshot: the snapshot's bytes are served in that wait, one call
    // deeper and no further, the command goes out once the snapshot is shown, and the module's
    // acknowledge of it stands on the command's log line.
    void waitAtTheNestingLimitIsServed() {
        Window w;
        constexpr int kLimit = TFTDIUSB::nestedServeLimit;
        // One acknowledge owed per "Run", each fed while the call that took the one before pumps.
        for (int i = 0; i < kLimit; ++i)
            w.ui().Button1->click();
        w.ui().Button9->click(); // the snapshot outstanding
        const QString logBefore = w.ui().Memo1->text();
        const QByteArray snapshot = protocol_test::Snapshot(0x5A);
        w.driver->ClearCalls();

        int depth = 0, deepest = 0, acknowledgesFed = 1;
        bool clicked = false, finished = false;
        QString lineWhenSent, wireWhenSent;
        const TNotifyEvent handler = w.form->FTDIUSB1->OnRxCount;
        w.form->FTDIUSB1->OnRxCount = [&](TFTDIUSB* sender) {
            deepest = std::max(deepest, ++depth);
            if (depth == acknowledgesFed && depth < kLimit) {
                QTimer::singleShot(0, w.form.get(), [&, reached = depth] {
                    w.FeedAndWait(QByteArray(1, '\x06'));
                    ++acknowledgesFed;
                    QDeadlineTimer deadline(10000);
                    while (deepest == reached && !deadline.hasExpired())
                        QCoreApplication::processEvents();
                });
            } else if (depth == kLimit && !clicked) {
                clicked = true;
                QTimer::singleShot(0, w.form.get(), [&] {
                    w.FeedAndWait(snapshot);
                    w.ui().Button2->click();
                    lineWhenSent = w.ui().Label_Memory->text();
                    wireWhenSent = w.WireText();
                    w.FeedAndWait(QByteArray(1, '\x06')); // the module acknowledges the stop
                    finished = true;
                });
            }
            handler(sender);
            --depth;
        };
        w.FeedAndWait(QByteArray(1, '\x06'));
        QTRY_VERIFY_WITH_TIMEOUT(finished, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(depth == 0 && w.form->FTDIUSB1->RxDataCount() == 0 &&
                                     w.form->Requests.PendingReplyBytes == 0,
                                 20000);
        w.form->FTDIUSB1->OnRxCount = handler;

        QVERIFY2(lineWhenSent.startsWith(protocol_test::HexText(snapshot)), qPrintable(lineWhenSent));
        QCOMPARE(wireWhenSent, QStringLiteral("01M 00 01 00 01"));
        QCOMPARE(deepest, kLimit + 1);
        QCOMPARE(w.ui().Memo1->text(),
                 logBefore + QStringLiteral("06 ").repeated(kLimit) + QStringLiteral("\r\nStop:  06 "));
        QVERIFY(!w.form->Requests.ReadingVariables);
    }

    void closingTheWindowEndsEveryWaitingCommand() {
        Window w;
        w.form->show();
        w.ui().Button9->click();
        w.driver->ClearCalls();
        bool startFinished = false, toggleFinished = false, downloadFinished = false;
        ClickLater(w, w.ui().Button1, 0, startFinished);
        ClickLater(w, w.ui().Button14, 10, downloadFinished);
        QTimer::singleShot(20, w.form.get(), [&] {
            QTest::mouseClick(w.ui().Shape9, Qt::LeftButton);
            toggleFinished = true;
        });
        QTimer::singleShot(200, w.form.get(), [&] { w.form->close(); });
        QTRY_VERIFY_WITH_TIMEOUT(startFinished && toggleFinished && downloadFinished, 20000);
        QVERIFY(w.form->Closing);
        QCOMPARE(w.WireText(), QString());
        QCOMPARE(w.ui().Memo1->text(), QString());
        QCOMPARE(w.errorBoxes, QStringList()); // ended silently
        QVERIFY(!w.form->isVisible());         // the close went through: the last window is gone
    }
};

QTEST_MAIN(CommandsWaitTest)
#include "tst_commands_wait.moc"
