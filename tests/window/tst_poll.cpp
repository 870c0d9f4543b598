// The cyclic poll: the timeout and countdown table driven tick by tick, requests and
// their absence, the spin box setting the interval, and the check box with the link.
#include "tst_protocol_fixture.h"
#include "window/PollTiming.h"

#include "runtime/Errors.h"

using protocol_test::Window;

namespace {

const QString kPlainCaption = QStringLiteral("Variablen zyklisch lesen");
// The request to module 1, the address with its ninth bit set. The last byte is the sum of those
// after the address: 00 + 08 + 00 = 08. Tests compare it with the whole wire text, so a match also
// means that exactly one request went out.
const QString kRequest = QStringLiteral("01M 00 08 00 08");

// Ticks until a new request goes out; returns its tick, and notes the first tick that
// showed a countdown and its value.
struct TickRecord {
    int firstCountdownTick = 0; // 0: never
    QString firstCountdownCaption;
    // Stays 0 if no request went out within the limit.
    int requestTick = 0;
    QString captionAtRequest;
};

// Calls the timer's handler directly, so a tick is one call and no real time passes. The wire must
// be empty on entry, because a frame already on it would be taken for a request in tick 1.
TickRecord TickUntilRequest(Window& w, int limit) {
    TickRecord record;
    for (int tick = 1; tick <= limit; ++tick) {
        w.form->Timer1Timer(w.form->Timer1);
        const QString caption = w.ui().CheckBox9->text();
        // The caption is looked at before the wire, so that a countdown which first appears in the
        // requesting tick is still recorded. That happens at 1001 ms, where tick 2 both shows 0
        // and asks again.
        if (record.firstCountdownTick == 0 && caption != kPlainCaption) {
            record.firstCountdownTick = tick;
            record.firstCountdownCaption = caption;
        }
        if (!w.WireText().isEmpty()) {
            record.requestTick = tick;
            record.captionAtRequest = caption;
            return record;
        }
    }
    return record;
}

} // namespace

class PollTest : public QObject {
    Q_OBJECT

private slots:
    // The timeout is 3000 ms in whole ticks, rounded down: 1500 ms gives 2 ticks, 3001 ms gives
    // none. The countdown threshold is six sevenths of the timeout, also rounded down: 300 ticks
    // give 257, 1 tick gives 0.
    void pureTimingTable_data() {
        QTest::addColumn<quint32>("interval");
        QTest::addColumn<quint32>("timeout");
        QTest::addColumn<quint32>("countdownFrom");
        QTest::newRow("1 ms") << 1u << 3000u << 2571u;
        QTest::newRow("5 ms") << 5u << 600u << 514u;
        QTest::newRow("10 ms") << 10u << 300u << 257u;
        QTest::newRow("100 ms") << 100u << 30u << 25u;
        QTest::newRow("1000 ms") << 1000u << 3u << 2u;
        QTest::newRow("1500 ms") << 1500u << 2u << 1u;
        QTest::newRow("3000 ms") << 3000u << 1u << 0u;
        QTest::newRow("3001 ms") << 3001u << 0u << 0u;
    }
    void pureTimingTable() {
        QFETCH(quint32, interval);
        QFETCH(quint32, timeout);
        QFETCH(quint32, countdownFrom);
        const auto timing = varnek::PollTimingFor(interval, 7);
        QCOMPARE(timing.timeoutTicks, timeout);
        QCOMPARE(timing.countdownFrom, countdownFrom);
        // The 7 ticks already waited are subtracted as signed numbers, since the result may be
        // negative: at 3001 ms it is 0 - 7 = -7.
        QCOMPARE(timing.remainingTicks, std::int64_t(timeout) - 7);
    }

    // A snapshot outstanding from the poll's last request, never answered.
    void countdownAndExpiry_data() {
        // The countdown shows once the remaining ticks are below the threshold, and the request
        // goes out once none remain. At 10 ms, tick 43 leaves 257, which is not below 257, and
        // tick 44 leaves 256, the first number shown. Tick 300 leaves 0 and asks again.
        QTest::addColumn<int>("interval");
        QTest::addColumn<int>("firstCountdownTick"); // 0: never
        QTest::addColumn<QString>("firstCountdownValue");
        QTest::addColumn<int>("requestTick");
        // Outstanding as a snapshot settling in the reply handler's closing pump, whose
        // ticks request anew only once the timeout has run out.
        QTest::addColumn<bool>("settling");
        QTest::newRow("1 ms") << 1 << 430 << "2570" << 3000 << false;
        QTest::newRow("5 ms") << 5 << 87 << "513" << 600 << false;
        QTest::newRow("10 ms, the start interval") << 10 << 44 << "256" << 300 << false;
        QTest::newRow("100 ms") << 100 << 6 << "24" << 30 << false;
        QTest::newRow("1000 ms") << 1000 << 2 << "1" << 3 << false;
        // One millisecond more than the row above costs a whole tick: 3000 / 1001 rounds down to
        // 2. The threshold is then 1, so the 0 left at tick 2 is shown.
        QTest::newRow("1001 ms") << 1001 << 2 << "0" << 2 << false;
        QTest::newRow("1500 ms") << 1500 << 2 << "0" << 2 << false;
        // With a timeout of one tick the threshold is 0. The first tick leaves 0, which is not
        // below it, so the request goes out without any countdown.
        QTest::newRow("1501 ms") << 1501 << 0 << "" << 1 << false;
        QTest::newRow("3000 ms") << 3000 << 0 << "" << 1 << false;
        // The timeout is 0 ticks here, so the first tick is already one over. It leaves -1, which
        // is below the threshold of 0 and is shown as it is.
        QTest::newRow("3001 ms") << 3001 << 1 << "-1" << 1 << false;
        QTest::newRow("10000 ms") << 10000 << 1 << "-1" << 1 << false;
        QTest::newRow("10 ms, ticking in the closing pump") << 10 << 44 << "256" << 300 << true;
    }
    void countdownAndExpiry() {
        QFETCH(int, interval);
        QFETCH(int, firstCountdownTick);
        QFETCH(QString, firstCountdownValue);
        QFETCH(int, requestTick);
        QFETCH(bool, settling);
        Window w;
        // Setting the interval does not start the timer. The handler only reads it to work out the
        // timeout.
        w.form->Timer1->setInterval(interval);
        if (settling)
            w.form->Requests.SnapshotSettling = true;
        else
            w.form->Requests.ReadingVariables = true; // the last request is still unanswered
        // The limit lies above the longest timeout in the table, 3000 ticks at 1 ms.
        const TickRecord record = TickUntilRequest(w, 4000);
        QCOMPARE(record.firstCountdownTick, firstCountdownTick);
        if (firstCountdownTick != 0)
            QCOMPARE(record.firstCountdownCaption,
                     QStringLiteral("Variablen zyklisch lesen (%1)").arg(firstCountdownValue));
        QCOMPARE(record.requestTick, requestTick);
        QCOMPARE(w.WireText(), kRequest); // one request, in the expiring tick
        QCOMPARE(w.form->Requests.PollTicks, 0);
        // In the settling row this flag was not set at the start, so here it shows that the
        // expiring tick recorded a new outstanding snapshot.
        QVERIFY(w.form->Requests.ReadingVariables);
    }

    void countsDownOneByOneToZero() {
        Window w; // 10 ms: ticks 44 to 300 show 256 down to 0
        w.form->Requests.ReadingVariables = true;
        for (int tick = 1; tick <= 300; ++tick) {
            w.form->Timer1Timer(w.form->Timer1);
            const QString expected =
                tick < 44 ? kPlainCaption : QStringLiteral("Variablen zyklisch lesen (%1)").arg(300 - tick);
            QCOMPARE(w.ui().CheckBox9->text(), expected);
        }
        QCOMPARE(w.WireText(), kRequest);
        // The first tick after the new request sees it outstanding with all its ticks left.
        w.form->Timer1Timer(w.form->Timer1);
        // The count restarted at 0 with the request, so this tick leaves 299. That is not below
        // 257, and the plain caption replaces the (0).
        QCOMPARE(w.ui().CheckBox9->text(), kPlainCaption);
    }

    void tickRequestsWhenNothingIsOutstanding() {
        Window w;
        // Leftovers of an earlier, partly received reply. A request has to clear them, or the next
        // reply would continue at index 50 behind the old text.
        w.form->Requests.PollTicks = 17;
        w.form->Requests.ReplyIndex = 50;
        w.form->Requests.SnapshotText = QStringLiteral("06 ");
        w.form->Timer1Timer(w.form->Timer1);
        QCOMPARE(w.WireText(), kRequest);
        QVERIFY(w.form->Requests.ReadingVariables);
        QCOMPARE(w.form->Requests.PollTicks, 0);
        QCOMPARE(w.form->Requests.ReplyIndex, 0);
        QVERIFY(w.form->Requests.SnapshotText.isEmpty());
        QCOMPARE(w.ui().CheckBox9->text(), kPlainCaption); // only waiting ticks write it
        QCOMPARE(w.ui().Memo1->text(), QString());         // the poll logs nothing
        QCOMPARE(w.form->Requests.PendingReplyBytes, 0);
    }

    void settlingSnapshotCountsAsOutstanding() {
        Window w;
        w.form->Requests.SnapshotSettling = true;
        w.form->Timer1Timer(w.form->Timer1);
        QCOMPARE(w.WireText(), QString());
        // The tick was counted as waiting time, which happens only while a snapshot is
        // outstanding. With nothing outstanding it would have sent a request.
        QCOMPARE(w.form->Requests.PollTicks, 1);
    }

    void closedLinkFreezesTheWait() {
        Window w(false);
        w.form->Requests.ReadingVariables = true;
        // One short of the 300 ticks at 10 ms, so a single counted tick would expire the wait. The
        // closed link must therefore keep the tick from counting at all.
        w.form->Requests.PollTicks = 299;
        w.form->Timer1Timer(w.form->Timer1);
        QCOMPARE(w.form->Requests.PollTicks, 299);
        QCOMPARE(w.ui().CheckBox9->text(), kPlainCaption);
        w.Open();
        // What opening the link left in the record is dropped, so the wire text below holds only
        // the request.
        w.driver->ClearCalls();
        w.form->Timer1Timer(w.form->Timer1); // resumes where it stood: tick 300 expires
        QCOMPARE(w.WireText(), kRequest);
    }

    void raisingTheIntervalPastTheCount() {
        Window w;
        w.form->Requests.ReadingVariables = true;
        w.form->Requests.PollTicks = 40;
        w.form->Timer1->setInterval(100); // T 30: already overdue
        // The timeout is worked out anew in each waiting tick: this is tick 41 of 30, so -11 is
        // shown, and the request follows in the same tick.
        w.form->Timer1Timer(w.form->Timer1);
        QCOMPARE(w.ui().CheckBox9->text(), QStringLiteral("Variablen zyklisch lesen (-11)"));
        QCOMPARE(w.WireText(), kRequest);
    }

    void unconvertibleAddressLeavesTheRequestOutstanding() {
        Window w;
        w.ui().Edit1->setText(QStringLiteral("abc"));
        w.form->Requests.PollTicks = 5;
        QVERIFY_THROWS_EXCEPTION(varnek::EConvertError, w.form->Timer1Timer(w.form->Timer1));
        // The snapshot is marked outstanding and the count reset from 5 before the address is
        // converted, so both stay changed when the conversion throws. The following ticks then
        // wait out the timeout instead of raising the error each time.
        QVERIFY(w.form->Requests.ReadingVariables);
        QCOMPARE(w.form->Requests.PollTicks, 0);
        QCOMPARE(w.WireText(), QString());
    }

    void spinBoxSetsTheInterval_data() {
        QTest::addColumn<QStringList>("texts");
        // One interval is expected for each text, because every edit takes effect at once. An
        // empty or unreadable text gives the minimum of 1 ms, 20000 is held to 10000, and $64 is
        // hexadecimal for 100.
        QTest::addColumn<QList<int>>("intervals");
        QTest::newRow("emptied, then 2 and 20 typed") << QStringList{"", "2", "20"} << QList<int>{1, 2, 20};
        QTest::newRow("above the maximum") << QStringList{"20000"} << QList<int>{10000};
        QTest::newRow("not a number") << QStringList{"abc"} << QList<int>{1};
        QTest::newRow("hexadecimal") << QStringList{"$64"} << QList<int>{100};
    }
    void spinBoxSetsTheInterval() {
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, intervals);
        Window w;
        QCOMPARE(w.form->Timer1->interval(), 10); // the spin box shows 5, the timer keeps 10 ms
        for (qsizetype i = 0; i < texts.size(); ++i) {
            w.ui().SpinEdit21->setText(texts[i]);
            QCOMPARE(w.form->Timer1->interval(), intervals[i]);
            // Qt's default coarse timers may be off by about 5 percent. The timeout is counted in
            // ticks, so that error would stretch or shorten it.
            QCOMPARE(w.form->Timer1->timerType(), Qt::PreciseTimer);
        }
    }

    void checkBoxRunsTheTimerOnlyWithAnOpenLink_data() {
        QTest::addColumn<bool>("linkOpen");
        QTest::addColumn<bool>("running");
        QTest::newRow("link open") << true << true;
        QTest::newRow("link closed") << false << false;
    }
    void checkBoxRunsTheTimerOnlyWithAnOpenLink() {
        QFETCH(bool, linkOpen);
        QFETCH(bool, running);
        Window w(linkOpen);
        w.ui().CheckBox9->setChecked(true);
        QCOMPARE(w.form->Timer1->isActive(), running);
        if (running) QCOMPARE(w.form->Timer1->timerType(), Qt::PreciseTimer);
        // Opening the link later does not start it.
        w.Open();
        // With the link closed at the tick the box stays checked but the timer is still stopped,
        // so the running state must be the same as before the opening.
        QCOMPARE(w.form->Timer1->isActive(), running);
        w.ui().CheckBox9->setChecked(false);
        QVERIFY(!w.form->Timer1->isActive());
    }

    void pollingRequestsAndUntickingStops() {
        Window w;
        w.ui().CheckBox9->setChecked(true);
        // Here the real timer runs. No reply is fed, so the next request is due only after 300
        // ticks of 10 ms, which leaves about 3 s in which the wire holds exactly one.
        QTRY_COMPARE_WITH_TIMEOUT(w.WireText(), kRequest, 10000); // the first tick asks at once
        w.ui().CheckBox9->setChecked(false);
        QVERIFY(!w.form->Timer1->isActive());
        QVERIFY(w.form->Requests.ReadingVariables); // the outstanding snapshot stays outstanding
    }

    // With replies coming, every tick after a completed snapshot asks again.
    void answeredSnapshotsAreRequestedAgain() {
        Window w;
        int answered = 0;
        w.form->FTDIUSB1->SetRxEventCount(1);
        w.ui().CheckBox9->setChecked(true);
        // Declared after the window and the counter its handler uses, so it is destroyed before
        // them.
        QTimer feeder;
        connect(&feeder, &QTimer::timeout, w.form.get(), [&] {
            // The wire text keeps growing, so the handler counts the requests in it and feeds one
            // reply for each new one. The number of the reply goes into the snapshot, which makes
            // each differ from the one before.
            const auto requests = w.WireText().count(kRequest);
            if (requests > answered) {
                ++answered;
                w.driver->Feed(protocol_test::Snapshot(0, 0, std::uint8_t(answered)));
            }
        });
        feeder.start(1);
        QTRY_VERIFY_WITH_TIMEOUT(answered >= 5, 20000);
        w.ui().CheckBox9->setChecked(false);
        QCOMPARE(w.ui().Memo1->text(), QString()); // snapshots never reach the log
    }
};

QTEST_MAIN(PollTest)
#include "tst_poll.moc"
