// The request engine: the module's answers attributed by count to the commands and the snapshot
// in flight, and each request's module address and command kept beside its owed bytes.
#include "module/RequestEngine.h"
#include "protocol/Frame.h"

#include <QByteArray>
#include <QList>
#include <QTest>

using varnek::ReplyChunk;
using varnek::RequestEngine;
namespace CommandCode = varnek::CommandCode;

namespace {

// One call of the reply handler as the window makes it: the bytes it takes, where they went.
struct Call {
    ReplyChunk belongsTo;
    int taken;
    bool operator==(const Call&) const = default;
};

// Serves the bytes waiting as the reply handler does, one call after another until none wait.
QList<Call> Serve(RequestEngine& engine, QByteArray& waiting) {
    QList<Call> calls;
    while (!waiting.isEmpty()) {
        const auto taken = static_cast<std::int32_t>(engine.bytesToTake(waiting.size()));
        for (std::int32_t i = 0; i < taken; ++i)
            engine.takeByte(static_cast<std::uint8_t>(waiting[i]));
        waiting.remove(0, taken);
        const ReplyChunk belongsTo = engine.endChunk(taken);
        if (belongsTo == ReplyChunk::SnapshotCompleted) engine.closeCompletedSnapshot();
        calls.append({belongsTo, taken});
    }
    return calls;
}

QByteArray Snapshot() {
    QByteArray bytes(50, '\x11');
    bytes[0] = '\x06';
    return bytes;
}

} // namespace

Q_DECLARE_METATYPE(QList<Call>)

class RequestEngineTest : public QObject {
    Q_OBJECT
private slots:
    void attributesByCount_data();
    void attributesByCount();
    void keepsTheModuleAddressOfEachRequest();
    void lostLinkForgetsWhatIsOwed();
    void runOfOneCommandToOneModuleIsOneRecord();
    void givenUpSnapshotsLateAnswerStaysItsModules_data();
    void givenUpSnapshotsLateAnswerStaysItsModules();
    void lateAnswerForgottenOnceTheLineIsQuiet();
};

void RequestEngineTest::attributesByCount_data() {
    QTest::addColumn<int>("owedToCommands"); // reply bytes of commands given before the snapshot
    QTest::addColumn<bool>("snapshotAsked");
    QTest::addColumn<QList<QByteArray>>("arrivals"); // what comes, in the pieces it comes in
    QTest::addColumn<QList<Call>>("calls");
    QTest::addColumn<bool>("readingAfter");
    QTest::addColumn<int>("pendingAfter");

    const QByteArray snapshot = Snapshot();
    QTest::newRow("acknowledge before a snapshot, in one piece")
        << 1 << true << QList<QByteArray>{"\x06" + snapshot}
        << QList<Call>{{ReplyChunk::Commands, 1}, {ReplyChunk::SnapshotCompleted, 50}} << false << 0;
    QTest::newRow("snapshot in two pieces")
        << 0 << true << QList<QByteArray>{snapshot.left(20), snapshot.mid(20)}
        << QList<Call>{{ReplyChunk::SnapshotPart, 20}, {ReplyChunk::SnapshotCompleted, 50 - 20}} << false
        << 0;
    QTest::newRow("refusal at index 0 gives the snapshot up")
        << 0 << true << QList<QByteArray>{QByteArray("\x15")} << QList<Call>{{ReplyChunk::Commands, 1}}
        << false << 0;
    QTest::newRow("refusal after an owed acknowledge gives the snapshot up")
        << 1 << true << QList<QByteArray>{QByteArray("\x06\x15")}
        << QList<Call>{{ReplyChunk::Commands, 1}, {ReplyChunk::Commands, 1}} << false << 0;
    QTest::newRow("command replies short of their count stay owed")
        << 3 << true << QList<QByteArray>{QByteArray("\x06\x06")} << QList<Call>{{ReplyChunk::Commands, 2}}
        << true << 1;
    QTest::newRow("bytes nobody asked for") << 0 << false << QList<QByteArray>{QByteArray("\x06\x42")}
                                            << QList<Call>{{ReplyChunk::Commands, 2}} << false << 0;
}

void RequestEngineTest::attributesByCount() {
    QFETCH(int, owedToCommands);
    QFETCH(bool, snapshotAsked);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QList<Call>, calls);
    QFETCH(bool, readingAfter);
    QFETCH(int, pendingAfter);

    RequestEngine engine;
    if (owedToCommands > 0) engine.announceCommand(CommandCode::start, owedToCommands);
    if (snapshotAsked) engine.announceSnapshot();
    QList<Call> made;
    QByteArray waiting;
    for (const QByteArray& arrival : arrivals) {
        waiting += arrival;
        made += Serve(engine, waiting);
    }
    QCOMPARE(made, calls);
    QCOMPARE(engine.ReadingVariables, readingAfter);
    QCOMPARE(engine.PendingReplyBytes, pendingAfter);
    QVERIFY(engine.PendingReplyBytes > 0 || engine.commandsInFlight().empty());
}

void RequestEngineTest::keepsTheModuleAddressOfEachRequest() {
    RequestEngine engine;
    engine.announceCommand(CommandCode::start, 1);
    engine.addressLast(1);
    engine.announceCommand(CommandCode::readProgramByte, 2);
    engine.addressLast(9);
    engine.announceCommand(CommandCode::stop, 1); // its address field could not be read: never sent
    engine.announceSnapshot();
    engine.addressLast(5);
    QCOMPARE(engine.PendingReplyBytes, 4);
    QCOMPARE(engine.commandsInFlight().size(), std::size_t(3));
    QVERIFY(!engine.commandsInFlight().back().moduleAddress.has_value());

    // Each byte goes to the oldest request still owed one, and with it to that module.
    const struct {
        std::uint8_t address;
        std::uint8_t command;
        int owed;
    } expected[] = {{1, CommandCode::start, 1},
                    {9, CommandCode::readProgramByte, 2},
                    {9, CommandCode::readProgramByte, 1}};
    for (const auto& next : expected) {
        const auto owed = engine.nextOwed();
        QVERIFY(owed.has_value());
        QCOMPARE(owed->moduleAddress, std::optional<std::uint8_t>(next.address));
        QCOMPARE(owed->command, next.command);
        QCOMPARE(owed->owedBytes, next.owed);
        QByteArray reply("\x06");
        Serve(engine, reply);
    }
    // The unsent frame's reply never comes: withdrawn, the snapshot is next, from module 5.
    engine.withdrawOwed(1);
    QCOMPARE(engine.PendingReplyBytes, 0);
    QVERIFY(engine.commandsInFlight().empty());
    const auto snapshot = engine.nextOwed();
    QVERIFY(snapshot.has_value());
    QCOMPARE(snapshot->moduleAddress, std::optional<std::uint8_t>(5));
    QCOMPARE(snapshot->command, CommandCode::readVariables);
    QCOMPARE(snapshot->owedBytes, 50);
}

void RequestEngineTest::lostLinkForgetsWhatIsOwed() {
    RequestEngine engine;
    engine.announceCommand(CommandCode::readProgramByte, 2);
    engine.addressLast(3);
    engine.announceSnapshot();
    engine.addressLast(3);
    QByteArray partial("\x06");
    Serve(engine, partial);

    engine.forgetOwedReplies();
    QCOMPARE(engine.PendingReplyBytes, 0);
    QVERIFY(!engine.ReadingVariables);
    QCOMPARE(engine.ReplyIndex, 0);
    QVERIFY(engine.commandsInFlight().empty());
    QVERIFY(!engine.nextOwed().has_value());
    // What the next link brings is nobody's reply: it is logged, never taken as a snapshot.
    QByteArray next = Snapshot();
    QCOMPARE(Serve(engine, next), (QList<Call>{{ReplyChunk::Commands, 50}}));
}

void RequestEngineTest::runOfOneCommandToOneModuleIsOneRecord() {
    // A long download to a module that never answers: the records stay few, the count exact.
    RequestEngine engine;
    for (int i = 0; i < 100000; ++i) {
        engine.announceCommand(CommandCode::programByte, 1);
        engine.addressLast(3);
    }
    engine.announceCommand(CommandCode::programByte, 1);
    engine.addressLast(4);
    engine.announceCommand(CommandCode::readProgramByte, 2);
    engine.addressLast(4);
    QCOMPARE(engine.PendingReplyBytes, 100003);
    QCOMPARE(engine.commandsInFlight().size(), std::size_t(3));
    QCOMPARE(engine.commandsInFlight().front().owedBytes, 100000);
    QCOMPARE(engine.commandsInFlight().front().moduleAddress, std::optional<std::uint8_t>(3));
    engine.repliesTaken(100000);
    const auto next = engine.nextOwed();
    QVERIFY(next.has_value());
    QCOMPARE(next->moduleAddress, std::optional<std::uint8_t>(4));
    QCOMPARE(next->command, CommandCode::programByte);
}

void RequestEngineTest::givenUpSnapshotsLateAnswerStaysItsModules_data() {
    QTest::addColumn<int>("bytesInTime"); // of module 5's answer, before it was given up
    QTest::newRow("nothing in time") << 0;
    QTest::newRow("acknowledge in time") << 1;
    QTest::newRow("all but one in time") << 49;
}

void RequestEngineTest::givenUpSnapshotsLateAnswerStaysItsModules() {
    // Module 5 is given up on and module 9 asked; module 5's answer then comes, then module 9's.
    QFETCH(int, bytesInTime);
    RequestEngine engine;
    engine.announceSnapshot();
    engine.addressLast(5);
    QByteArray fiveAnswer = Snapshot();
    QByteArray inTime = fiveAnswer.left(bytesInTime);
    fiveAnswer.remove(0, bytesInTime);
    Serve(engine, inTime);

    engine.giveUpSnapshot();
    QVERIFY(!engine.ReadingVariables);
    QVERIFY(engine.lateSnapshotOwed(5));
    QCOMPARE(engine.PendingReplyBytes, 50 - bytesInTime);
    engine.announceSnapshot();
    engine.addressLast(9);
    QCOMPARE(engine.snapshotAddress(), std::optional<std::uint8_t>(9));
    const auto next = engine.nextOwed();
    QVERIFY(next.has_value());
    QCOMPARE(next->moduleAddress, std::optional<std::uint8_t>(5));
    QCOMPARE(next->command, CommandCode::readVariables);

    QByteArray late = fiveAnswer + Snapshot();
    QCOMPARE(Serve(engine, late),
             (QList<Call>{{ReplyChunk::Commands, 50 - bytesInTime}, {ReplyChunk::SnapshotCompleted, 50}}));
    QVERIFY(!engine.lateSnapshotOwed(5));
    QCOMPARE(engine.PendingReplyBytes, 0);
}

void RequestEngineTest::lateAnswerForgottenOnceTheLineIsQuiet() {
    // A command's reply owed before the snapshot keeps its place; only module 5's late bytes go.
    RequestEngine engine;
    engine.announceCommand(CommandCode::readProgramByte, 2);
    engine.addressLast(5);
    engine.announceSnapshot();
    engine.addressLast(5);
    engine.giveUpSnapshot();
    QCOMPARE(engine.PendingReplyBytes, 52);
    QCOMPARE(engine.forgetLateSnapshot(5), 50);
    QCOMPARE(engine.PendingReplyBytes, 2);
    QVERIFY(!engine.lateSnapshotOwed(5));
    QCOMPARE(engine.commandsInFlight().size(), std::size_t(1));
    QCOMPARE(engine.commandsInFlight().front().command, CommandCode::readProgramByte);
    QCOMPARE(engine.forgetLateSnapshot(5), 0);
}

QTEST_GUILESS_MAIN(RequestEngineTest)
#include "tst_request_engine.moc"
