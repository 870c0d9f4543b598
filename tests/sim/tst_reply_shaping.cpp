// What happens to replies on their way to the host: the faults, the line-rate pacing and the
// unrequested garbage, driven with a clock of the test's own.
#include "sim/GarbageSource.h"
#include "sim/ReplyFaults.h"
#include "sim/ReplyPacer.h"

#include <QTest>
#include <vector>

using namespace varnek::simulator;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

class ReplyShapingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void faults_data();
    void faults();
    void pacingAtTheHostsRate();
    void idleLineStartsAtOnce();
    void withoutPacingEverythingIsDue();
    void fullTransmitBufferLosesTheRest();
    void garbageAtItsRate();
};

void ReplyShapingTest::faults_data() {
    QTest::addColumn<Bytes>("reply");
    QTest::addColumn<bool>("nak");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<uint>("dropped");
    QTest::addColumn<Bytes>("sent");

    const Bytes readByte{0x06, 0x42};
    QTest::newRow("no fault") << readByte << false << false << 0u << readByte;
    QTest::newRow("nak") << readByte << true << false << 0u << Bytes{0x15, 0x42};
    QTest::newRow("silent") << readByte << false << true << 0u << Bytes{};
    QTest::newRow("drop one") << readByte << false << false << 1u << Bytes{0x06};
    QTest::newRow("drop all") << readByte << false << false << 2u << Bytes{};
    QTest::newRow("drop more than there is") << Bytes{0x06} << false << false << 5u << Bytes{};
    QTest::newRow("nak and drop") << readByte << true << false << 1u << Bytes{0x15};
    QTest::newRow("nak on no reply") << Bytes{} << true << false << 0u << Bytes{};
}

void ReplyShapingTest::faults() {
    QFETCH(Bytes, reply);
    QFETCH(bool, nak);
    QFETCH(bool, silent);
    QFETCH(uint, dropped);
    QFETCH(Bytes, sent);
    QCOMPARE(applyFaults(reply, ReplyFaults{nak, silent, dropped}), sent);
}

void ReplyShapingTest::pacingAtTheHostsRate() {
    ReplyPacer line;
    line.setBaud(11000); // 11 bits per character: exactly 1 ms each
    const ReplyPacer::Clock::time_point t0{1s};
    line.enqueue(Bytes{1, 2, 3}, t0);
    QVERIFY(line.takeDue(t0).empty());
    QCOMPARE(line.nextDueAt(), t0 + 1ms);
    QCOMPARE(line.takeDue(t0 + 1ms), Bytes{1});
    // Coming late loses no time: both remaining bytes were due by then.
    QCOMPARE(line.takeDue(t0 + 5ms), (Bytes{2, 3}));
    QVERIFY(line.empty());

    // A reply queued while the line is still busy waits for it.
    line.enqueue(Bytes{4}, t0 + 5ms);
    line.enqueue(Bytes{5}, t0 + 5ms);
    QCOMPARE(line.takeDue(t0 + 6ms), Bytes{4});
    line.setBaud(5500); // 2 ms per character from now on
    QVERIFY(line.takeDue(t0 + 7ms).empty());
    QCOMPARE(line.takeDue(t0 + 8ms), Bytes{5});
}

void ReplyShapingTest::idleLineStartsAtOnce() {
    ReplyPacer line;
    line.setBaud(11000);
    const ReplyPacer::Clock::time_point t0{1s};
    line.enqueue(Bytes{1}, t0);
    QCOMPARE(line.takeDue(t0 + 1ms), Bytes{1});
    line.enqueue(Bytes{2}, t0 + 100ms);
    QVERIFY(line.takeDue(t0 + 100ms).empty());
    QCOMPARE(line.takeDue(t0 + 101ms), Bytes{2});
}

void ReplyShapingTest::withoutPacingEverythingIsDue() {
    ReplyPacer line;
    line.setBaud(300);
    line.setPacing(false);
    const ReplyPacer::Clock::time_point t0{1s};
    line.enqueue(Bytes{1, 2, 3}, t0);
    QCOMPARE(line.takeDue(t0), (Bytes{1, 2, 3}));
}

void ReplyShapingTest::fullTransmitBufferLosesTheRest() {
    // A host that asks faster than the line can answer: the module's transmit buffer fills,
    // and the bytes that no longer fit are lost, the last ones first.
    ReplyPacer line;
    line.setBaud(11000);
    const ReplyPacer::Clock::time_point t0{1s};
    QCOMPARE(line.enqueue(Bytes(ReplyPacer::capacity - 2, 0x55), t0), 0u);
    QCOMPARE(line.enqueue(Bytes{1, 2, 3, 4}, t0), 2u);
    // A character that has left the line makes room for one more.
    QCOMPARE(line.takeDue(t0 + 1ms), Bytes{0x55});
    QCOMPARE(line.enqueue(Bytes{5, 6}, t0 + 1ms), 1u);
    const Bytes rest = line.takeDue(t0 + 1h);
    QCOMPARE(rest.size(), ReplyPacer::capacity);
    QCOMPARE(Bytes(rest.end() - 3, rest.end()), (Bytes{1, 2, 5}));
}

void ReplyShapingTest::garbageAtItsRate() {
    const GarbageSource::Clock::time_point t0{1s};
    GarbageSource garbage(100, t0);
    QVERIFY(garbage.takeDue(t0 + 9ms).empty());
    QCOMPARE(garbage.nextDueAt(), t0 + 10ms);
    QCOMPARE(garbage.takeDue(t0 + 10ms).size(), 1u);
    QCOMPARE(garbage.takeDue(t0 + 1s).size(), 99u);
    QCOMPARE(garbage.takeDue(t0 + 2s).size(), 100u);

    // The same rate gives the same bytes: runs can be repeated.
    GarbageSource again(100, t0);
    GarbageSource other(100, t0);
    const Bytes bytes = again.takeDue(t0 + 1s);
    QCOMPARE(other.takeDue(t0 + 1s), bytes);
    QVERIFY(std::any_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b != bytes.front(); }));

    GarbageSource none(0, t0);
    QVERIFY(none.takeDue(t0 + 10s).empty());
    QVERIFY(!none.nextDueAt());
}

QTEST_APPLESS_MAIN(ReplyShapingTest)
#include "tst_reply_shaping.moc"
