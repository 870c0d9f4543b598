// The receive engine against the recording driver: the ring and its limits, data
// notifications and their threshold, the disconnect path, exceptions from handlers, and
// closing while bytes stream in.
#include "link/FTDIUSB.h"
#include "link/LinkState.h"
#include "testing/RecordingDriver.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using varnek::link::ringSize;

namespace {

// Bytes that depend on their position, so lost, repeated or shifted ones show in a comparison.
// Because 7 is odd, the values repeat only after 256 bytes. From start 0 they are 3, 10, 17; from
// start 11 the first is 11 * 7 + 3 = 80.
QByteArray Pattern(int size, int start = 0) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((start + i) * 7 + 3);
    return bytes;
}

} // namespace

// The handlers run from the test thread's event loop, which the QTRY macros, qWait and
// processEvents keep turning. That is why their counters are plain locals, and why a test that
// waits without the loop sees no call.
class LinkEngineTest : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingDriver> driver;
    std::unique_ptr<TFTDIUSB> link;

    // Opens with the receive side running but without notifications: the threshold starts at 0,
    // and a test that wants calls sets it afterwards.
    void Open() {
        driver = std::make_unique<RecordingDriver>();
        driver->devices = {{"Varnek RS485", "SER1"}};
        link = std::make_unique<TFTDIUSB>();
        link->SetDevice_Number(0);
        link->SetEnabled(true);
        QVERIFY(link->Enabled());
    }
    // Sizes the buffer by the current count and then shrinks it to what was really read. An empty
    // ring gives an empty array.
    QByteArray ReadAll() {
        QByteArray bytes(int(link->RxDataCount()), Qt::Uninitialized);
        bytes.resize(int(link->ReadData(std::uint32_t(bytes.size()), bytes.data())));
        return bytes;
    }

private slots:
    void cleanup() {
        // The exception handler does not belong to the link and would outlive it, still holding
        // references to locals of the finished test.
        SetLinkExceptionHandler({});
        link.reset();
        driver.reset();
    }

    // The ring on its own, filled as the receive thread fills it (no notification with a
    // threshold of 0).
    void ringWrapsAroundInOrder() {
        // Opened and closed again, so that no receive thread stores anything while the test fills
        // the ring by hand.
        Open();
        link->SetEnabled(false);
        // Storing and reading this block moves both ends of the ring to 100 bytes before its last
        // position. Of the 300 bytes that follow, 100 fill the end and 200 continue at position 0.
        const QByteArray first = Pattern(int(ringSize) - 100);
        varnek::link::StoreReceived(reinterpret_cast<const std::uint8_t*>(first.constData()),
                                    std::uint32_t(first.size()));
        QCOMPARE(ReadAll(), first);
        const QByteArray across = Pattern(300, 11); // crosses position 262143 -> 0
        varnek::link::StoreReceived(reinterpret_cast<const std::uint8_t*>(across.constData()), 300);
        QCOMPARE(link->RxDataCount(), 300);
        QCOMPARE(ReadAll(), across);
        QCOMPARE(link->RxDataCount(), 0);
    }

    void fullRingKeepsWhatFitsAndDropsTheRest() {
        Open();
        link->SetEnabled(false);
        const QByteArray bulk = Pattern(int(ringSize) - 10);
        varnek::link::StoreReceived(reinterpret_cast<const std::uint8_t*>(bulk.constData()),
                                    std::uint32_t(bulk.size()));
        // Ten places are left, so 10 of these 64 bytes are stored and 54 dropped. The third store
        // finds the ring full and loses all 64. What was stored earlier is never overwritten, as
        // the final comparison shows.
        const QByteArray read64 = Pattern(64, 5000);
        varnek::link::StoreReceived(reinterpret_cast<const std::uint8_t*>(read64.constData()), 64);
        QCOMPARE(link->RxDataCount(), qint64(ringSize));
        varnek::link::StoreReceived(reinterpret_cast<const std::uint8_t*>(read64.constData()), 64);
        QCOMPARE(link->RxDataCount(), qint64(ringSize));
        QCOMPARE(ReadAll(), bulk + read64.left(10));
    }

    void readDataLimits() {
        Open();
        char buffer[16];
        // Fills the buffer with a known value, so that a byte written past the requested count can
        // be noticed.
        std::memset(buffer, 0x55, sizeof(buffer));
        QCOMPARE(link->ReadData(5, buffer), 0u); // empty ring
        driver->Feed("abcdef");
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), 6, 5000);
        // Asking for 0 bytes must take nothing: the count is still 6 afterwards.
        QCOMPARE(link->ReadData(0, buffer), 0u);
        QCOMPARE(link->RxDataCount(), 6);
        QCOMPARE(link->ReadData(2, buffer), 2u);
        QCOMPARE(QByteArray(buffer, 2), QByteArray("ab"));
        QCOMPARE(buffer[2], char(0x55)); // nothing past the count asked for
        // Asks for more than is there: of the six bytes two are gone, so the answer is 4 and not
        // 16.
        QCOMPARE(link->ReadData(16, buffer), 4u);
        QCOMPARE(QByteArray(buffer, 4), QByteArray("cdef"));
    }

    void notificationsFollowTheThreshold_data() {
        QTest::addColumn<quint32>("threshold");
        QTest::addColumn<int>("fed");
        QTest::addColumn<bool>("notified");
        QTest::newRow("threshold 0 never notifies") << 0u << 10 << false;
        QTest::newRow("below the threshold") << 5u << 4 << false;
        QTest::newRow("at the threshold") << 5u << 5 << true;
        // The ring can never hold ringSize + 1 bytes, so the count cannot reach such a threshold.
        QTest::newRow("above the ring size never notifies") << ringSize + 1 << 300 << false;
    }
    void notificationsFollowTheThreshold() {
        QFETCH(quint32, threshold);
        QFETCH(int, fed);
        QFETCH(bool, notified);
        Open();
        link->SetRxEventCount(threshold);
        int calls = 0;
        // Takes a single byte per call. With threshold 5 and five bytes fed, 4 remain, which is
        // below the threshold, so the calls stop there.
        link->OnRxCount = [&](TFTDIUSB* sender) {
            QCOMPARE(sender, link.get());
            ++calls;
            char byte;
            sender->ReadData(1, &byte);
        };
        driver->Feed(Pattern(fed));
        // After a notification threshold - 1 bytes are left, 4 in the row with five fed; without
        // one, everything fed is still in the ring.
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), notified ? qint64(threshold - 1) : qint64(fed), 5000);
        // Leaves time for a late call, which would otherwise go unnoticed in the rows that expect
        // none.
        QTest::qWait(50);
        QCOMPARE(calls > 0, notified);
        QCOMPARE(link->RxNotified(), false);
    }

    // A thousand bytes arrive in one go but a call takes just one, so the link has to call again
    // as long as the count is at the threshold, without new bytes to prompt it.
    void handlerTakesBytesOneAtATime() {
        Open();
        link->SetRxEventCount(1);
        QByteArray got;
        link->OnRxCount = [&](TFTDIUSB* sender) {
            char byte;
            QCOMPARE(sender->ReadData(1, &byte), 1u);
            got += byte;
        };
        const QByteArray sent = Pattern(1000);
        driver->Feed(sent);
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent.size(), 5000);
        QCOMPARE(got, sent);
    }

    void unassignedHandlerLeavesBytesAndRearms() {
        Open();
        link->SetRxEventCount(2);
        driver->Feed("ab");
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), 2, 5000);
        // The pending notification has to be used up before the handler is assigned; otherwise the
        // call could come from the first two bytes and not from the third.
        QTRY_VERIFY_WITH_TIMEOUT(!link->RxNotified(), 5000);
        int calls = 0;
        // Emptying the ring in the handler keeps the number of calls at 1, since the three waiting
        // bytes would otherwise still exceed the threshold of 2.
        link->OnRxCount = [&](TFTDIUSB*) { ++calls, link->SetRxDataCount(0); };
        driver->Feed("c");
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        QCOMPARE(link->RxDataCount(), 0);
    }

    void handlerWaitingInItsOwnMessageLoopSeesData() {
        // A window handler that waits for a reply by running the message loop itself gets
        // OnRxCount nested inside its wait.
        Open();
        link->SetRxEventCount(1);
        QByteArray got;
        link->OnRxCount = [&](TFTDIUSB* sender) {
            char byte;
            sender->ReadData(1, &byte);
            got += byte;
        };
        bool replyInsideWait = false;
        bool waited = false;
        // The timer starts the wait from inside the event loop, so processEvents below is a nested
        // loop, just as in a window handler.
        QTimer::singleShot(0, this, [&] {
            driver->Feed("ok");
            QElapsedTimer timer;
            timer.start();
            while (got.size() < 2 && timer.elapsed() < 5000)
                QCoreApplication::processEvents();
            // Judged before the wait is left: bytes delivered later by the outer loop would also
            // fill got, but would not prove that the nested loop serves them.
            replyInsideWait = got == "ok";
            waited = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(waited, 10000);
        QVERIFY(replyInsideWait);
    }

    // A handler that has taken its bytes and rearms the notification before running a message
    // loop gets the bytes that come meanwhile in calls nested in that loop, in order, each once;
    // a stream that keeps coming in every call's loop nests no deeper than the link's limit.
    void rearmedHandlerIsServedInItsOwnLoop_data() {
        QTest::addColumn<bool>("waitingAtRearm"); // the next chunk is in the ring when the call rearms
        QTest::addColumn<bool>("everyCall");      // ... in every call, not only the first
        QTest::addColumn<int>("deepest");         // calls on the stack at most; 0: the link's limit
        QTest::newRow("bytes that come while the loop runs") << false << false << 2;
        QTest::newRow("bytes waiting when the handler rearms") << true << false << 2;
        // Every call finds the next chunk waiting when it rearms, so the calls pile up until the
        // link stops nesting. The 0 is replaced by nestedServeLimit in the test.
        QTest::newRow("a stream that comes in every call's loop") << true << true << 0;
    }
    void rearmedHandlerIsServedInItsOwnLoop() {
        QFETCH(bool, waitingAtRearm);
        QFETCH(bool, everyCall);
        QFETCH(int, deepest);
        if (deepest == 0) deepest = TFTDIUSB::nestedServeLimit;
        Open();
        link->SetRxEventCount(1);
        constexpr int kChunks = 40, kChunkSize = 7;
        const QByteArray sent = Pattern(kChunks * kChunkSize);
        int chunksFed = 0, depth = 0, deepestSeen = 0;
        QByteArray got, gotInFirstLoop;
        // Feeds one chunk of 7 bytes and waits until it is in the ring. It sleeps instead of
        // turning the event loop, so no handler runs in between and the chunk is certain to be
        // waiting when the caller goes on. The ring must be empty beforehand, or the count would
        // say nothing about this chunk.
        const auto feedNext = [&] {
            if (chunksFed == kChunks) return;
            driver->Feed(sent.mid(chunksFed++ * kChunkSize, kChunkSize));
            QDeadlineTimer deadline(5000);
            while (link->RxDataCount() < kChunkSize && !deadline.hasExpired())
                QThread::usleep(50);
        };
        link->OnRxCount = [&](TFTDIUSB* sender) {
            deepestSeen = std::max(deepestSeen, ++depth);
            // Taken before got grows, so it is true for the outermost call alone.
            const bool first = got.isEmpty();
            QByteArray bytes(int(sender->RxDataCount()), '\0');
            bytes.resize(int(sender->ReadData(std::uint32_t(bytes.size()), bytes.data())));
            got += bytes;
            // Has to come before the rearm: this is the case where bytes are already waiting at
            // that moment and no later arrival would announce them.
            if (waitingAtRearm && (first || everyCall)) feedNext();
            sender->rearmRxNotification();
            if (first) {
                // The loop: feeds the rest one chunk at a time, each once the one before is in.
                QDeadlineTimer deadline(20000);
                while (got.size() < sent.size() && !deadline.hasExpired()) {
                    // Feeds again only when everything fed so far has been taken. In the row for
                    // every call the handlers feed themselves, so the loop must not add chunks of
                    // its own.
                    if (!everyCall && got.size() == chunksFed * kChunkSize) feedNext();
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
                }
                gotInFirstLoop = got;
            } else {
                // A nested call turns the loop once as well, which gives a further call the chance
                // to nest inside it.
                QCoreApplication::processEvents();
            }
            --depth;
        };
        feedNext();
        QTRY_COMPARE_WITH_TIMEOUT(got.size(), sent.size(), 30000);
        QCOMPARE(got, sent);
        QCOMPARE(gotInFirstLoop, sent); // all of it served inside the first call's loop
        // An exact comparison: the stream has to reach the limit, and no call may go beyond it. In
        // the other two rows a nested call has nothing waiting when it rearms, so the depth stays
        // at 2.
        QCOMPARE(deepestSeen, deepest);
        QTRY_VERIFY_WITH_TIMEOUT(!link->RxNotified(), 5000);
        QCOMPARE(link->RxDataCount(), 0);
    }

    // A refused read makes the link close itself. By the time the handler runs Enabled() is
    // already false, and the adapter has been closed exactly once.
    void refusedReadRaisesOneDisconnectWhileDisabled() {
        Open();
        int disconnects = 0;
        bool enabledDuring = true;
        link->OnDisconnect = [&](TFTDIUSB* sender) {
            QCOMPARE(sender, link.get());
            ++disconnects;
            enabledDuring = sender->Enabled();
        };
        driver->ClearCalls();
        driver->Unplug();
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 5000);
        // Gives a second disconnect time to arrive before the number is checked again.
        QTest::qWait(300);
        QCOMPARE(disconnects, 1);
        QCOMPARE(enabledDuring, false);
        QCOMPARE(link->Enabled(), false);
        // Looks at the calls of all threads, so a close made away from the test's thread would be
        // counted too.
        QCOMPARE(driver->Calls().count(QStringLiteral("FT_W32_CloseHandle()")), 1);
    }

    void disconnectWithoutHandlerKeepsEnabled() {
        Open();
        driver->Unplug();
        // The receive side is done once its 64-byte read has been recorded and no read is pending
        // any more.
        QTRY_VERIFY_WITH_TIMEOUT(
            driver->Calls().contains(QStringLiteral("FT_W32_ReadFile(64)")) && !driver->ReadPending(), 5000);
        QTest::qWait(300);
        QCOMPARE(link->Enabled(), true);
        QCOMPARE(driver->Calls().count(QStringLiteral("FT_W32_CloseHandle()")), 0);
        // Without a handler the link stays enabled after the loss, so the adapter is released by
        // this explicit close.
        link->SetEnabled(false);
        QCOMPARE(driver->Calls().count(QStringLiteral("FT_W32_CloseHandle()")), 1);
    }

    void handlerExceptionsGoToTheExceptionHandler() {
        Open();
        link->SetRxEventCount(1);
        QStringList reported;
        SetLinkExceptionHandler([&](const std::exception& error, TFTDIUSB* sender) {
            QCOMPARE(sender, link.get());
            reported << QString::fromUtf8(error.what());
        });
        int calls = 0;
        // Takes its byte before it throws. The ring is then empty, and the second call can only
        // come from the "b" fed later, which proves that the engine survived the exception.
        link->OnRxCount = [&](TFTDIUSB* sender) {
            char byte;
            sender->ReadData(1, &byte);
            if (++calls == 1) throw std::runtime_error("reply handler failed");
        };
        // Throws on the way out of a disconnect: the link must still end up closed, and the error
        // must be reported after the first one.
        link->OnDisconnect = [&](TFTDIUSB*) { throw std::runtime_error("disconnect handler failed"); };
        driver->Feed("a");
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 5000);
        driver->Feed("b"); // the engine goes on
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 5000);
        driver->Unplug();
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 2, 5000);
        QCOMPARE(reported, QStringList({"reply handler failed", "disconnect handler failed"}));
        QCOMPARE(link->Enabled(), false);
    }

    void handlerExceptionsWithoutHandlerAreSwallowed() {
        Open();
        link->SetRxEventCount(1);
        int calls = 0;
        link->OnRxCount = [&](TFTDIUSB*) {
            ++calls;
            // Empties the ring before throwing, so that one byte fed leads to one call and the
            // second call needs the "b".
            link->SetRxDataCount(0);
            throw std::runtime_error("x");
        };
        driver->Feed("a");
        QTRY_COMPARE_WITH_TIMEOUT(calls, 1, 5000);
        driver->Feed("b");
        QTRY_COMPARE_WITH_TIMEOUT(calls, 2, 5000);
    }

    // Received bytes belong to the link and not to the open adapter. The purge that is part of an
    // open clears the driver's buffers and leaves the three unread bytes in the ring.
    void ringSurvivesCloseAndOpen() {
        Open();
        driver->Feed("xyz");
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), 3, 5000);
        link->SetEnabled(false);
        link->SetEnabled(true);
        QVERIFY(link->Enabled());
        QCOMPARE(link->RxDataCount(), 3);
        QCOMPARE(ReadAll(), QByteArray("xyz"));
    }

    void closingWhileBytesStreamIn() {
        // The UI thread does not take notifications up while it closes; the close must not
        // wait for a receive thread that waits for it, and a later open must notify again.
        Open();
        link->SetRxEventCount(1);
        // Read by the producer thread and cleared by the test thread, hence atomic. The other
        // counters stay on one thread each.
        std::atomic<bool> feeding{true};
        std::thread producer([&] {
            int start = 0;
            while (feeding) {
                driver->Feed(Pattern(50, start));
                start += 50;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::int64_t taken = 0;
        // Takes at most 64 bytes a call. What is left keeps the count at the threshold of 1, so
        // further calls follow.
        link->OnRxCount = [&](TFTDIUSB* sender) {
            char buffer[64];
            taken += sender->ReadData(sizeof(buffer), buffer);
        };
        // The wait turns the event loop and lets notifications through; the close then hits a
        // receive thread in whatever state it is in. Twenty rounds give the two threads many
        // chances to meet at a bad moment.
        for (int round = 0; round < 20; ++round) {
            QTest::qWait(10);
            link->SetEnabled(false);
            QVERIFY(!link->Enabled());
            link->SetEnabled(true);
            QVERIFY(link->Enabled());
        }
        const std::int64_t before = taken;
        // More than 1000 further bytes at no more than 64 a call take at least 16 calls, so
        // notifications really go on after the last open and are not just one left over.
        QTRY_VERIFY_WITH_TIMEOUT(taken > before + 1000, 5000);
        // The producer uses the driver, so it has to be stopped and joined before cleanup destroys
        // it.
        feeding = false;
        producer.join();
    }
};

// Runs on a QCoreApplication: timers and queued calls work, and no display is needed.
QTEST_GUILESS_MAIN(LinkEngineTest)
#include "tst_link_engine.moc"
