// The virtual adapter end to end over its socket: identity, one host at a time, the socket's
// life, the module's replies to the program's frames, unreadable lines, faults and the trace.
#include "InProcessSimulator.h"
#include "VirtualBusClient.h"
#include "virtualbus/VirtualBusWire.h"

#include <QFileInfo>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace varnek::simulator;
using namespace varnek::testing;
using Bytes = std::vector<std::uint8_t>;

// Qt's metatype system has to know these types for the data tables to store them with addColumn
// and hand them back through QFETCH.
Q_DECLARE_METATYPE(Bytes)
Q_DECLARE_METATYPE(LineChoice)
Q_DECLARE_METATYPE(ParityStyle)
Q_DECLARE_METATYPE(ReplyFaults)

namespace {

QByteArray bytes(const Bytes& values) {
    return QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size()));
}

// Sends records on an open adapter, waits until the module has taken count characters (the
// trace shows them), stops the simulator and returns everything the host received.
QByteArray sendAndCollect(InProcessSimulator& simulator, VirtualBusClient& client, const QByteArray& records,
                          int characters) {
    // Failures come back as text that matches no expected reply, so the caller's QCOMPARE fails
    // and shows the reason.
    if (!client.send(records)) return "send failed";
    // Counts over the whole trace, not just this send. A caller that sent characters earlier must
    // add them to the number it passes.
    const auto hostCharacters = [&] {
        return simulator.traceLines().filter(QRegularExpression(QStringLiteral("^> "))).size();
    };
    if (!QTest::qWaitFor([&] { return hostCharacters() >= characters; }, 10000))
        return "characters not taken";
    // Stopping ends the connection, which lets readUntilClosed return without waiting for its
    // timeout, even when no module replied.
    simulator.stop();
    return client.readUntilClosed();
}

// Steps from record to record, 8 bytes for a line record and 2 for a character. Counting matching
// bytes directly would also count data, such as a 0x30 that equals the kind '0'.
int countOf(const QByteArray& records, char kind) {
    int count = 0;
    for (qsizetype at = 0; at < records.size();) {
        const char type = records[at];
        if (type == kind) ++count;
        at += type == 'L' ? 8 : 2;
    }
    return count;
}

// Gives sendAndCollect its number to wait for. The line records of a frame do not count: a frame
// with a three-byte body yields 5, for the address, the body and the checksum.
int charactersIn(const QByteArray& records) {
    return countOf(records, 'C') + countOf(records, '0') + countOf(records, '1');
}

// Three modules at 1, 5 and 9, each with inputs of its own; module 5 with the faults given.
std::vector<ModuleOptions> threeModules(const ReplyFaults& faultsOfFive = {}) {
    std::vector<ModuleOptions> modules{{1, {}, {}}, {5, {}, faultsOfFive}, {9, {}, {}}};
    // The inputs become 0x11, 0x55 and 0x99, so a snapshot shows which module it came from.
    for (ModuleOptions& module : modules)
        module.settings.inputs = std::uint8_t(module.address * 0x11);
    return modules;
}

// The lines of the trace that name the module answering.
QStringList answeringModules(const InProcessSimulator& simulator) {
    // The filter keeps the order of the trace, so the result also tells in which order the modules
    // answered.
    return simulator.traceLines().filter(QRegularExpression(QStringLiteral("^# module ")));
}

} // namespace

// Each test builds a simulator of its own, so no module state or socket carries over from one test
// to the next. The usual course is to start it, open a client, send frames and compare the
// replies, and then, where it matters, to stop it and compare the trace.
class AdapterServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void queryAnswersTheIdentity();
    void oneHostAtATime();
    void staleSocketIsReplaced();
    void liveSimulatorIsNotDisplaced();
    void socketIsRemovedAtTheEnd();
    // Qt Test runs a slot ending in _data first and then calls the slot of the same name without
    // the suffix once for each row. The two names must stay in step.
    void wireExamplesAreAnswered_data();
    void wireExamplesAreAnswered();
    void lineDecidesWhatTheModuleReads_data();
    void lineDecidesWhatTheModuleReads();
    void at89lp4052ListensAtItsRate();
    void replyFaults_data();
    void replyFaults();
    void unplugAfterCharacters();
    void garbageArrivesUnasked();
    void traceShowsTheBus();
    void stateOutlivesTheHost();
    void busAnswersEachModuleForItself();
    void faultsStayWithTheirModule_data();
    void faultsStayWithTheirModule();
};

void AdapterServerTest::queryAnswersTheIdentity() {
    AdapterServerSettings settings = InProcessSimulator::noTiming();
    settings.identity = {"Varnek RS485 other", "Serial_7-x"};
    InProcessSimulator simulator(settings);
    // start() gives back a text that is empty on success, so comparing it with an empty string
    // prints the error when it fails.
    QCOMPARE(simulator.start(), QString());
    // The socket's file name follows from the serial in the identity.
    QCOMPARE(QFileInfo(simulator.socketPath()).fileName(), QStringLiteral("Serial_7-x.sock"));

    VirtualBusClient client;
    QVERIFY(client.connectTo(simulator.socketPath()));
    QVERIFY(client.send(VirtualBusClient::hello(varnek::virtualbus::queryRequest)));
    // The answer is 'I', then two texts, each preceded by its length in one byte: 0x12 is 18
    // characters and 0x0a is 10. A text starting with a hex digit would be swallowed by the escape
    // before it, and the literal would have to be split.
    QCOMPARE(client.readUntilClosed(), QByteArray("I\x12Varnek RS485 other\x0aSerial_7-x"));
}

void AdapterServerTest::oneHostAtATime() {
    InProcessSimulator simulator;
    QCOMPARE(simulator.start(), QString());
    // This client must stay in scope and open, because it is what keeps the adapter taken for the
    // checks below.
    VirtualBusClient first;
    QCOMPARE(first.open(simulator.socketPath()), 'A');

    VirtualBusClient second;
    QCOMPARE(second.open(simulator.socketPath()), 'B');
    // After the 'B' the simulator sends nothing more and closes the connection.
    QCOMPARE(second.readUntilClosed(), QByteArray());

    // Listing never takes the adapter and still works while it is held.
    VirtualBusClient lister;
    QVERIFY(lister.connectTo(simulator.socketPath()));
    QVERIFY(lister.send(VirtualBusClient::hello(varnek::virtualbus::queryRequest)));
    QVERIFY(lister.readUntilClosed().startsWith("I\x0cVarnek RS485"));

    // Once the first host lets go, the adapter can be opened again.
    first.close();
    // The simulator learns of the close in its own time, so the open is retried. Every attempt
    // drops the connection of the one before.
    QVERIFY(QTest::qWaitFor([&] { return second.open(simulator.socketPath()) == 'A'; }, 10000));
}

void AdapterServerTest::staleSocketIsReplaced() {
    InProcessSimulator simulator;
    // bind does not create directories, so this one has to exist before the simulator itself is
    // started.
    QVERIFY(QDir().mkpath(simulator.adapterDirectory()));
    QFile::setPermissions(simulator.adapterDirectory(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // A socket that nobody listens on any more: what a simulator that died leaves behind.
    const QByteArray path = (simulator.adapterDirectory() + QStringLiteral("/VSIM0001.sock")).toLocal8Bit();
    // bind creates the socket file and closing the descriptor does not remove it, which leaves a
    // path with no listener. The name must be the one the simulator uses by default, or start()
    // would have nothing to replace.
    const int dead = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    QCOMPARE(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(dead);

    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
}

void AdapterServerTest::liveSimulatorIsNotDisplaced() {
    InProcessSimulator first;
    QCOMPARE(first.start(), QString());

    // The second server keeps the default identity and gets the first one's directory, so both
    // want the same socket path.
    AdapterServerSettings settings = InProcessSimulator::noTiming();
    settings.directory = first.adapterDirectory().toStdString();
    ModuleSimulator module({}, ModuleSimulator::Clock::now());
    TraceWriter trace(nullptr);
    // The server holds a pointer to module, so it is declared after it and destroyed before it.
    AdapterServer second(settings, {BusModule{defaultModuleAddress, &module, {}}}, trace);
    const std::string error = second.listen();
    QVERIFY2(error.find("already running") != std::string::npos, error.c_str());

    VirtualBusClient client;
    // The refused listen() must also have left the first simulator's socket file in place and
    // usable.
    QCOMPARE(client.open(first.socketPath()), 'A');
}

void AdapterServerTest::socketIsRemovedAtTheEnd() {
    InProcessSimulator simulator;
    QCOMPARE(simulator.start(), QString());
    // Checked before the stop as well, since otherwise the last check would pass for a socket that
    // was never created.
    QVERIFY(QFileInfo::exists(simulator.socketPath()));
    QCOMPARE(simulator.stop(), AdapterServer::EndReason::Stopped);
    QVERIFY(!QFileInfo::exists(simulator.socketPath()));
}

void AdapterServerTest::wireExamplesAreAnswered_data() {
    QTest::addColumn<int>("address");
    QTest::addColumn<Bytes>("body");
    QTest::addColumn<Bytes>("reply");

    // Replies from a fresh module whose memory was opened and given 0xAB at 0x0123.
    QTest::newRow("start") << 1 << Bytes{0x00, 0x00, 0x00} << Bytes{0x06};
    QTest::newRow("stop") << 1 << Bytes{0x00, 0x01, 0x00} << Bytes{0x06};
    QTest::newRow("single step") << 1 << Bytes{0x00, 0x02, 0x00} << Bytes{0x06};
    QTest::newRow("protect") << 1 << Bytes{0x00, 0x04, 0x00} << Bytes{0x06};
    // The second body byte is the command and the third counts the bytes after it. Here 03 covers
    // the address 0x0123, low byte first, and the value AB. frame() adds the checksum.
    QTest::newRow("write AB at 0123") << 1 << Bytes{0x00, 0x05, 0x03, 0x23, 0x01, 0xAB} << Bytes{0x06};
    QTest::newRow("read 0123") << 1 << Bytes{0x00, 0x06, 0x02, 0x23, 0x01} << Bytes{0x06, 0xAB};
    QTest::newRow("read 1FF") << 1 << Bytes{0x00, 0x06, 0x02, 0xFF, 0x01} << Bytes{0x06, 0x00};
    // An empty reply means silence, which the test detects by the marker's reply arriving first.
    QTest::newRow("erase is not answered") << 1 << Bytes{0x00, 0x07, 0x00} << Bytes{};
    QTest::newRow("cycle time 2C") << 1 << Bytes{0x00, 0x09, 0x01, 0x2C} << Bytes{0x06};
    QTest::newRow("clear variables") << 1 << Bytes{0x00, 0x0A, 0x00} << Bytes{0x06};
    QTest::newRow("set bit") << 1 << Bytes{0x00, 0x0B, 0x02, 0x00, 0x01} << Bytes{0x06};
    QTest::newRow("set byte") << 1 << Bytes{0x00, 0x0C, 0x02, 0x00, 0x01} << Bytes{0x06};
    QTest::newRow("external inputs 81") << 1 << Bytes{0x00, 0x0D, 0x01, 0x81} << Bytes{0x06};
    QTest::newRow("restart") << 1 << Bytes{0x00, 0x0E, 0x00} << Bytes{0x06};
    QTest::newRow("other module") << 2 << Bytes{0x00, 0x00, 0x00} << Bytes{};
    // The acknowledgement 06 and 49 bytes of state. The status byte shows writing enabled because
    // the test opens the memory before it sends this request.
    Bytes snapshot(50, 0x00);
    snapshot[0] = 0x06;
    snapshot[1] = ModuleSimulator::statusWriteEnabled;
    snapshot[5] = 0x01;
    QTest::newRow("read variables") << 1 << Bytes{0x00, 0x08, 0x00} << snapshot;
}

void AdapterServerTest::wireExamplesAreAnswered() {
    QFETCH(int, address);
    QFETCH(Bytes, body);
    QFETCH(Bytes, reply);

    // Paced replies, as the program sees them.
    AdapterServerSettings settings;
    // The default settings are used here on purpose, where most other tests take noTiming().
    InProcessSimulator simulator(settings);
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // Command 03 opens the memory and 05 stores AB at 0x0123, which the "read 0123" row relies on.
    // Reading both acknowledgements now keeps them out of the comparison below.
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x03, 0x00}) +
                        VirtualBusClient::frame(1, {0x00, 0x05, 0x03, 0x23, 0x01, 0xAB})));
    QCOMPARE(client.read(2), QByteArray("\x06\x06"));

    // The frame of interest, then a marker frame: any reply to the first comes before the marker's.
    const QByteArray marker("\x06\x00", 2);
    QVERIFY(client.send(VirtualBusClient::frame(std::uint8_t(address), body) +
                        VirtualBusClient::frame(1, {0x00, 0x06, 0x02, 0x00, 0x00})));
    // Comparing both replies together catches a missing, surplus or late byte, since any of them
    // would shift the marker.
    QCOMPARE(client.read(int(reply.size()) + marker.size()), bytes(reply) + marker);
}

void AdapterServerTest::lineDecidesWhatTheModuleReads_data() {
    QTest::addColumn<LineChoice>("line");
    QTest::addColumn<ParityStyle>("style");
    QTest::addColumn<bool>("answered");

    QTest::newRow("the program's settings") << LineChoice{} << ParityStyle::MarkThenSpace << true;
    // The rows sit on both sides of the limit: 772500 is 1.03 times 750000 and is still read,
    // 780000 is 1.04 times and is not.
    QTest::newRow("3 % fast") << LineChoice{772500, 8, 0} << ParityStyle::MarkThenSpace << true;
    QTest::newRow("3 % slow") << LineChoice{727500, 8, 0} << ParityStyle::MarkThenSpace << true;
    QTest::newRow("4 % fast") << LineChoice{780000, 8, 0} << ParityStyle::MarkThenSpace << false;
    QTest::newRow("4 % slow") << LineChoice{720000, 8, 0} << ParityStyle::MarkThenSpace << false;
    QTest::newRow("AT89LP4052 rate") << LineChoice{625000, 8, 0} << ParityStyle::MarkThenSpace << false;
    // The request 01 00 08 00 and its checksum 08 have no top bit set, so masking to 7 bits
    // changes none of them. The line setting alone makes the difference.
    QTest::newRow("7 data bits") << LineChoice{750000, 7, 0} << ParityStyle::MarkThenSpace << false;
    QTest::newRow("one and a half stop bits")
        << LineChoice{750000, 8, 1} << ParityStyle::MarkThenSpace << true;
    QTest::newRow("two stop bits") << LineChoice{750000, 8, 2} << ParityStyle::MarkThenSpace << false;
    QTest::newRow("parity none") << LineChoice{} << ParityStyle::None << false;
    // For this request Even marks the address 01, but also the 08 in the body and the checksum 08,
    // each with one bit set.
    QTest::newRow("parity even") << LineChoice{} << ParityStyle::Even << false;
    // Odd leaves the address 01 without its mark and puts marks on the 00 bytes of the body.
    QTest::newRow("parity odd") << LineChoice{} << ParityStyle::Odd << false;
    QTest::newRow("space throughout") << LineChoice{} << ParityStyle::AllSpace << false;
    QTest::newRow("mark throughout") << LineChoice{} << ParityStyle::AllMark << false;
}

void AdapterServerTest::lineDecidesWhatTheModuleReads() {
    QFETCH(LineChoice, line);
    QFETCH(ParityStyle, style);
    QFETCH(bool, answered);

    InProcessSimulator simulator;
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // Snapshot request (50 bytes) in the line under test, then a stop command (1 byte) as the program sends
    // it.
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x08, 0x00}, line, style) +
                        VirtualBusClient::frame(1, {0x00, 0x01, 0x00})));
    const QByteArray stopReply(1, '\x06');
    // A new module gives the snapshot to expect, so the test does not repeat its layout. An
    // answered row waits for 50 + 1 bytes, an unanswered one for the stop's single 06.
    const QByteArray expected =
        answered ? bytes(ModuleSimulator({}, {}).snapshot({})) + stopReply : stopReply;
    QCOMPARE(client.read(int(expected.size())), expected);
}

void AdapterServerTest::at89lp4052ListensAtItsRate() {
    AdapterServerSettings settings = InProcessSimulator::noTiming();
    settings.bus.moduleBaud = at89lp4052ModuleBaud;
    InProcessSimulator simulator(settings);
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // The start goes out at the default 750000 and the stop at 625000, so a module listening at
    // the lower rate takes the second frame alone.
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x00, 0x00}) +
                        VirtualBusClient::frame(1, {0x00, 0x01, 0x00}, LineChoice{625000, 8, 0})));
    QCOMPARE(client.read(1), QByteArray("\x06"));
    QCOMPARE(simulator.stop(), AdapterServer::EndReason::Stopped);
    // Both commands would be acknowledged with the same 06. The empty rest shows that one reply
    // came, and the run state below shows whose it was.
    QCOMPARE(client.readUntilClosed(), QByteArray());
    QVERIFY(!simulator.module().running()); // the stop came through, the start did not
}

void AdapterServerTest::replyFaults_data() {
    QTest::addColumn<bool>("nak");
    QTest::addColumn<bool>("silent");
    // The column types must match those in QFETCH and the values streamed into the rows exactly,
    // hence the 0u, 1u and 2u.
    QTest::addColumn<uint>("dropped");
    QTest::addColumn<QByteArray>("received");

    // Requests: read program byte 0 (06 00), read variables (06 and 49 bytes), start (06).
    QByteArray snapshotRest(49, '\0');
    snapshotRest[4] = 0x01;
    QTest::newRow("none") << false << false << 0u << QByteArray("\x06\x00\x06", 3) + snapshotRest + "\x06";
    // The fault replaces the first byte of each reply, 06 by 15, and leaves the data after it as
    // it was.
    QTest::newRow("nak") << true << false << 0u << QByteArray("\x15\x00\x15", 3) + snapshotRest + "\x15";
    QTest::newRow("silent") << false << true << 0u << QByteArray();
    // Bytes are missing from the end of every reply. The read loses its 00, the snapshot its last
    // byte, and the start's one-byte reply disappears altogether.
    QTest::newRow("drop one") << false << false << 1u << QByteArray("\x06\x06", 2) + snapshotRest.left(48);
    // With two dropped, the read's two bytes vanish as well, and the snapshot keeps its 06 and 47
    // of the 49 bytes.
    QTest::newRow("drop two") << false << false << 2u << QByteArray("\x06", 1) + snapshotRest.left(47);
}

void AdapterServerTest::replyFaults() {
    QFETCH(bool, nak);
    QFETCH(bool, silent);
    QFETCH(uint, dropped);
    QFETCH(QByteArray, received);

    InProcessSimulator simulator(
        InProcessSimulator::noTiming(),
        {ModuleOptions{defaultModuleAddress, {}, ReplyFaults{nak, silent, dropped}}});
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    const QByteArray records = VirtualBusClient::frame(1, {0x00, 0x06, 0x02, 0x00, 0x00}) +
                               VirtualBusClient::frame(1, {0x00, 0x08, 0x00}) +
                               VirtualBusClient::frame(1, {0x00, 0x00, 0x00});
    // Waiting for the 7 + 5 + 5 = 17 characters taken, not for replies, works for the silent row
    // too.
    QCOMPARE(sendAndCollect(simulator, client, records, charactersIn(records)), received);
}

void AdapterServerTest::unplugAfterCharacters() {
    AdapterServerSettings settings = InProcessSimulator::noTiming();
    // Seven is the 5 characters of the start frame and the first 2 of the stop.
    settings.unplugAfterCharacters = 7;
    InProcessSimulator simulator(settings);
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // A start (5 characters) is answered; the stop after it is cut off by the pulled plug.
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x00, 0x00})));
    QCOMPARE(client.read(1), QByteArray("\x06"));
    // The result is left unchecked, because the connection may already close while these records
    // are being sent.
    client.send(VirtualBusClient::frame(1, {0x00, 0x01, 0x00}));
    QCOMPARE(client.readUntilClosed(), QByteArray());
    // The simulator must end by itself before stop() is called, so that the reason returned is the
    // unplugging and not the stop.
    QTRY_VERIFY_WITH_TIMEOUT(simulator.finished(), 10000);
    QCOMPARE(simulator.stop(), AdapterServer::EndReason::Unplugged);
    QVERIFY(!QFileInfo::exists(simulator.socketPath()));
    // The seventh character still reaches the trace, and the remaining three of the stop frame do
    // not.
    QCOMPARE(simulator.traceLines().filter(QRegularExpression(QStringLiteral("^> "))).size(), 7);
}

void AdapterServerTest::garbageArrivesUnasked() {
    AdapterServerSettings settings = InProcessSimulator::noTiming();
    settings.garbagePerSecond = 500;
    InProcessSimulator simulator(settings);
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // At 500 bytes a second, 20 bytes take about 40 ms, far below the read's timeout.
    const QByteArray garbage = client.read(20);
    QCOMPARE(garbage.size(), 20);
    // Garbage keeps coming until the stop. Collecting the rest afterwards gives a final count that
    // can be compared with the trace.
    simulator.stop();
    const QByteArray all = garbage + client.readUntilClosed();

    // Every byte sent is in the trace, in order.
    QStringList sent = simulator.traceLines().filter(QRegularExpression(QStringLiteral("^< ")));
    QCOMPARE(sent.size(), all.size());
    // Rebuilds the trace line for each byte, with two upper-case hex digits: 10 becomes "< 0A".
    for (qsizetype i = 0; i < all.size(); ++i)
        QCOMPARE(sent[i],
                 QStringLiteral("< %1").arg(std::uint8_t(all[i]), 2, 16, QLatin1Char('0')).toUpper());
}

void AdapterServerTest::traceShowsTheBus() {
    InProcessSimulator simulator;
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // The open sequence repeats its settings; only changes appear.
    QVERIFY(client.send(VirtualBusClient::lineRecord({}, 4) + VirtualBusClient::lineRecord({}, 4) +
                        VirtualBusClient::frame(1, {0x00, 0x06, 0x02, 0x34, 0x12})));
    // Reading the reply before sending more fixes the order of the trace: the "<" lines come
    // before the next line setting.
    QCOMPARE(client.read(2), QByteArray("\x06\x00", 2));
    const QByteArray rest =
        VirtualBusClient::lineRecord({9600, 7, 2}, 0) + VirtualBusClient::characterRecord('C', 0x5A);
    // The count is 8 because the 7 characters of the frame above are already in the trace.
    QCOMPARE(sendAndCollect(simulator, client, rest, 8), QByteArray());
    // The two equal line records give one entry. The frame then switches to mark for its address
    // and back to space for the rest. The letter after a character stands for its ninth bit: M for
    // one, S for zero, N for none.
    const QStringList expected{
        "# line 750000 8 1 space",
        "# line 750000 8 1 mark",
        "> 01 M",
        "# line 750000 8 1 space",
        "> 00 S",
        "> 06 S",
        "> 02 S",
        "> 34 S",
        "> 12 S",
        "> 4E S",
        "< 06",
        "< 00",
        "# line 9600 7 2 none",
        "> 5A N",
    };
    // Comparing the whole text checks the order and also that no further lines appear.
    QCOMPARE(simulator.traceLines().join(QLatin1Char('\n')), expected.join(QLatin1Char('\n')));
}

void AdapterServerTest::stateOutlivesTheHost() {
    InProcessSimulator simulator;
    QCOMPARE(simulator.start(), QString());
    {
        VirtualBusClient client;
        QCOMPARE(client.open(simulator.socketPath()), 'A');
        // Opens the memory and writes 5C to 0xFFFF. The end of the block destroys this client and
        // so closes its connection, while the simulator runs on.
        QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x03, 0x00}) +
                            VirtualBusClient::frame(1, {0x00, 0x05, 0x03, 0xFF, 0xFF, 0x5C})));
        QCOMPARE(client.read(2), QByteArray("\x06\x06"));
    }
    VirtualBusClient again;
    QVERIFY(QTest::qWaitFor([&] { return again.open(simulator.socketPath()) == 'A'; }, 10000));
    // A new host starts with no line settings: until it sends them nothing is readable.
    QVERIFY(again.send(VirtualBusClient::characterRecord('1', 0x01) +
                       VirtualBusClient::frame(1, {0x00, 0x06, 0x02, 0xFF, 0xFF})));
    // The lone character brings no reply, and the frame after it, with its own line records, reads
    // back the byte the first host wrote.
    QCOMPARE(again.read(2), QByteArray("\x06\x5C"));
}

void AdapterServerTest::busAnswersEachModuleForItself() {
    InProcessSimulator simulator(InProcessSimulator::noTiming(), threeModules());
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    // Module 5 alone is started; then each module is asked for its snapshot, and between them
    // address 7, where no module listens.
    const std::vector<std::uint8_t> snapshot{0x00, 0x08, 0x00};
    // All frames go out in one send, so each module has to pick its own from a stream that also
    // carries the others' requests.
    const QByteArray records = VirtualBusClient::frame(5, {0x00, 0x00, 0x00}) +
                               VirtualBusClient::frame(1, snapshot) + VirtualBusClient::frame(7, snapshot) +
                               VirtualBusClient::frame(5, snapshot) + VirtualBusClient::frame(9, snapshot);
    const QByteArray received = sendAndCollect(simulator, client, records, charactersIn(records));

    // One byte for the start and three snapshots of 50. A reply from address 7 would make it
    // longer.
    QCOMPARE(received.size(), 1 + 3 * 50);
    QCOMPARE(received[0], '\x06');
    // Each snapshot: 06, ST, Ie, Ii, ... with the run state and inputs of its own module.
    const struct {
        char status;
        char inputs;
    } expected[] = {{0x00, 0x11}, {0x01, 0x55}, {0x00, char(0x99)}};
    // The snapshots begin at offsets 1, 51 and 101, in the order of the requests: modules 1, 5 and
    // 9. Status 0x01 is expected from module 5 alone, the one that was started.
    for (int index = 0; index < 3; ++index) {
        const QByteArray reply = received.mid(1 + 50 * index, 50);
        QCOMPARE(reply[0], '\x06');
        QCOMPARE(reply[1], expected[index].status);
        QCOMPARE(reply[3], expected[index].inputs);
    }
    // Module 5 appears twice, first for the start and then for its snapshot.
    QCOMPARE(answeringModules(simulator), QStringList({"# module 5 answers", "# module 1 answers",
                                                       "# module 5 answers", "# module 9 answers"}));
    QVERIFY(simulator.traceLines().contains(QStringLiteral("> 07 M"))); // asked, and unanswered
}

void AdapterServerTest::faultsStayWithTheirModule_data() {
    QTest::addColumn<ReplyFaults>("faultsOfFive");
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QStringList>("answering");

    // Each module is asked for program byte 0 (06 00), module 1, then 5, then 9.
    const QByteArray answer("\x06\x00", 2);
    const QStringList all{"# module 1 answers", "# module 5 answers", "# module 9 answers"};
    QTest::newRow("none") << ReplyFaults{} << answer.repeated(3) << all;
    // A refusal still counts as an answer, so the trace names all three modules, and the byte read
    // follows the 15 unchanged.
    QTest::newRow("nak") << ReplyFaults{true, false, 0} << answer + QByteArray("\x15\x00", 2) + answer << all;
    // The silent module leaves neither bytes nor a trace line, and its neighbours' replies move
    // together.
    QTest::newRow("silent") << ReplyFaults{false, true, 0} << answer.repeated(2)
                            << QStringList{all[0], all[2]};
}

void AdapterServerTest::faultsStayWithTheirModule() {
    QFETCH(ReplyFaults, faultsOfFive);
    QFETCH(QByteArray, received);
    QFETCH(QStringList, answering);
    InProcessSimulator simulator(InProcessSimulator::noTiming(), threeModules(faultsOfFive));
    QCOMPARE(simulator.start(), QString());
    VirtualBusClient client;
    QCOMPARE(client.open(simulator.socketPath()), 'A');
    const std::vector<std::uint8_t> readByteZero{0x00, 0x06, 0x02, 0x00, 0x00};
    const QByteArray records = VirtualBusClient::frame(1, readByteZero) +
                               VirtualBusClient::frame(5, readByteZero) +
                               VirtualBusClient::frame(9, readByteZero);
    // Waits for 3 x 7 = 21 characters. The simulator is stopped when this returns, so the trace
    // read next is complete.
    QCOMPARE(sendAndCollect(simulator, client, records, charactersIn(records)), received);
    QCOMPARE(answeringModules(simulator), answering);
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(AdapterServerTest)
#include "tst_adapter_server.moc"
