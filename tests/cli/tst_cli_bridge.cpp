// `varnek bridge` as ssh would run it on a bench: a process with the bench's runtime folder,
// whose simulator stands in for the adapter. The list and its access, opens accepted, busy and
// refused, a frame's characters with their ninth bits on the simulator's bus and the module's
// answer back, the end of the desk's input, a desk gone away, a simulator that ends (a pulled
// plug), and input that is not the conversation.
#include "testing/SimulatorProcess.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using protocol_test::HostCharacters;
using protocol_test::Simulator;

namespace {

// The list answer as the desk reads it: each adapter as "description|serial|access|holder".
// Written out by hand rather than with the bench's encoder, so that the encoder is checked.
std::optional<QStringList> readList(const QByteArray& answer) {
    if (answer.size() < 2 || answer[0] != 'N') return std::nullopt;
    QStringList adapters;
    qsizetype position = 2;
    const auto text = [&](QString& into) {
        if (position >= answer.size()) return false;
        const qsizetype length = quint8(answer[position]);
        if (answer.size() - position - 1 < length) return false;
        into = QString::fromUtf8(answer.mid(position + 1, length));
        position += 1 + length;
        return true;
    };
    for (int index = 0; index < quint8(answer[1]); ++index) {
        QString description, serial, holder;
        if (!text(description) || !text(serial) || position >= answer.size()) return std::nullopt;
        const QChar access = QLatin1Char(answer[position++]);
        if (!text(holder)) return std::nullopt;
        adapters.append(QStringList{description, serial, access, holder}.join(QLatin1Char('|')));
    }
    return adapters;
}

QByteArray openRequest(const QByteArray& serial) {
    return QByteArray("O") + char(serial.size()) + serial;
}

// A start frame (command 0) to module 1 as the desk's driver layer sends it: the line at
// 750000 baud with mark parity, the address with its ninth bit 1, the line with space parity,
// the body and checksum with their ninth bit 0.
const QByteArray startFrame = QByteArray::fromHex("4cb0710b00080003"
                                                  "3101"
                                                  "4cb0710b00080004"
                                                  "3000300030003000");

// `varnek bridge` on the bench's runtime folder.
class Bridge {
public:
    explicit Bridge(const QString& runtimeFolder) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        process.setProcessEnvironment(environment);
        process.start(QStringLiteral(VARNEK_PROGRAM_PATH), {QStringLiteral("bridge")});
    }
    ~Bridge() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool started() { return process.waitForStarted(10000); }
    void send(const QByteArray& bytes) { process.write(bytes); }
    // Waits until what standard output holds is whole (or the bridge ended), then returns it.
    template <typename Whole> QByteArray receiveUntil(Whole whole) {
        QDeadlineTimer deadline(10000);
        output += process.readAllStandardOutput();
        while (!whole(output) && process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
            process.waitForReadyRead(100);
            output += process.readAllStandardOutput();
        }
        return output;
    }
    // Waits until standard output holds at least count bytes (or the bridge ended).
    QByteArray receive(qsizetype count) {
        return receiveUntil([count](const QByteArray& bytes) { return bytes.size() >= count; });
    }
    // Waits for a whole list answer and reads it.
    std::optional<QStringList> receiveList() {
        return readList(receiveUntil([](const QByteArray& bytes) { return readList(bytes).has_value(); }));
    }
    // Waits for a busy or refused answer and returns its text.
    QByteArray receiveText() {
        receiveUntil([](const QByteArray& bytes) {
            return bytes.size() >= 2 && bytes.size() >= 2 + quint8(bytes[1]);
        });
        return output.mid(2);
    }
    // Closes its input (the desk is done) and waits for its end.
    int finish() {
        process.closeWriteChannel();
        return waitForEnd();
    }
    int waitForEnd() {
        if (!process.waitForFinished(10000)) return -1;
        output += process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    }

    QProcess process;
    QByteArray output;
};

// The bench: its runtime folder, and a traced simulator in it.
struct Bench {
    QTemporaryDir folder;
    QString trace = folder.filePath(QStringLiteral("trace"));
    std::unique_ptr<Simulator> simulator;

    explicit Bench(const QString& serial) {
        // The simulator takes its runtime folder from the environment it is started with.
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", folder.path().toLocal8Bit());
        simulator = std::make_unique<Simulator>(
            QStringList{QStringLiteral("--serial"), serial, QStringLiteral("--trace"), trace});
        qputenv("XDG_RUNTIME_DIR", before);
    }
    bool ready() const { return folder.isValid() && simulator->Ready(); }
};

} // namespace

class CliBridgeTest : public QObject {
    Q_OBJECT

private slots:
    // The list names the simulator, free; an open takes it, a second bridge then finds it busy
    // and cannot open it, an unknown serial number is refused with the reason; the frame's
    // characters reach the bus with their ninth bits and the acknowledge comes back; the end
    // of the desk's input frees the adapter.
    void conversationWithASimulator() {
        Bench bench(QStringLiteral("VSIMBRIDGE1"));
        QVERIFY(bench.ready());

        Bridge first(bench.folder.path());
        QVERIFY(first.started());
        first.send("VRS2Q");
        QCOMPARE(first.receiveList(), QStringList{QStringLiteral("Varnek RS485|VSIMBRIDGE1|F|")});
        first.output.clear();

        first.send(openRequest("VSIMBRIDGE1"));
        QCOMPARE(first.receive(1), QByteArray("A"));
        first.send(startFrame);
        QCOMPARE(first.receive(2), QByteArray("A\x06"));
        QTRY_COMPARE_WITH_TIMEOUT(HostCharacters(bench.trace), QStringLiteral("01M 00 00 00 00"), 10000);

        Bridge second(bench.folder.path());
        QVERIFY(second.started());
        second.send("VRS2Q");
        QCOMPARE(second.receiveList(), QStringList{QStringLiteral("Varnek RS485|VSIMBRIDGE1|B|")});
        second.output.clear();
        second.send(openRequest("VSIMBRIDGE1"));
        QCOMPARE(second.receiveText(), QByteArray());
        QCOMPARE(second.output.front(), 'B');
        // A busy answer leaves the conversation open for another request.
        second.output.clear();
        second.send(openRequest("VSIMNOWHERE"));
        const QByteArray reason = second.receiveText();
        QCOMPARE(second.output.front(), 'R');
        QVERIFY2(reason.contains("no adapter") && reason.contains("VSIMNOWHERE"), reason.constData());
        QCOMPARE(second.finish(), 0);

        QCOMPARE(first.finish(), 0);
        QVERIFY(first.process.readAllStandardError().isEmpty());
        Bridge third(bench.folder.path());
        QVERIFY(third.started());
        third.send(openRequest("VSIMBRIDGE1").prepend("VRS2"));
        QCOMPARE(third.receive(1), QByteArray("A"));
        QCOMPARE(third.finish(), 0);
    }

    // A simulator that ends while the adapter is open is a pulled plug: the bridge closes its
    // output, says so and ends with status 3, while the desk still writes.
    void simulatorEndingIsAPulledPlug() {
        Bench bench(QStringLiteral("VSIMBRIDGE2"));
        QVERIFY(bench.ready());
        Bridge bridge(bench.folder.path());
        QVERIFY(bridge.started());
        bridge.send(openRequest("VSIMBRIDGE2").prepend("VRS2"));
        QCOMPARE(bridge.receive(1), QByteArray("A"));
        bench.simulator->Unplug();
        QSignalSpy outputClosed(&bridge.process, &QProcess::readChannelFinished);
        QVERIFY(outputClosed.isValid());
        QCOMPARE(bridge.waitForEnd(), 3);
        QCOMPARE(bridge.output, QByteArray("A"));
        QVERIFY(bridge.process.readAllStandardError().contains("VSIMBRIDGE2 was lost"));
    }

    // A desk that goes away without ending its input (its reading end closed after the first
    // answer) ends the bridge as well, with status 0, and the adapter is free again.
    void deskGoneEndsTheBridge() {
        Bench bench(QStringLiteral("VSIMBRIDGE4"));
        QVERIFY(bench.ready());
        QProcess desk;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), bench.folder.path());
        desk.setProcessEnvironment(environment);
        // head stands for the desk's reading end: it takes the answer and goes away.
        desk.start(QStringLiteral("bash"),
                   {QStringLiteral("-c"),
                    QStringLiteral("\"$0\" bridge | head -c 1; echo \" ${PIPESTATUS[0]}\""),
                    QStringLiteral(VARNEK_PROGRAM_PATH)});
        QVERIFY(desk.waitForStarted(10000));
        desk.write(openRequest("VSIMBRIDGE4").prepend("VRS2"));
        // The desk's input stays open: the bridge ends because nobody reads it.
        QVERIFY(desk.waitForFinished(10000));
        QCOMPARE(desk.readAllStandardOutput(), QByteArray("A 0\n"));
        Bridge next(bench.folder.path());
        QVERIFY(next.started());
        next.send(openRequest("VSIMBRIDGE4").prepend("VRS2"));
        QCOMPARE(next.receive(1), QByteArray("A"));
        QCOMPARE(next.finish(), 0);
    }

    // Input that is not the conversation ends it with a message and nothing on standard output
    // but the answers to what came before.
    void malformedInputEndsTheConversation_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("version 1 hello") << QByteArray("VRS1Q") << QByteArray() << QByteArray("VRS2");
        QTest::newRow("no hello") << QByteArray("hello\n") << QByteArray() << QByteArray("VRS2");
        QTest::newRow("unknown request")
            << QByteArray("VRS2X") << QByteArray() << QByteArray("unknown request");
        QTest::newRow("empty serial number")
            << QByteArray("VRS2O\x00", 6) << QByteArray() << QByteArray("0 bytes");
        QTest::newRow("serial number too long") << (QByteArray("VRS2O") + char(50) + QByteArray(50, 'A'))
                                                << QByteArray() << QByteArray("50 bytes");
        QTest::newRow("unknown record after the open")
            << (openRequest("VSIMBRIDGE3").prepend("VRS2") + "1\x01Z") << QByteArray("A")
            << QByteArray("unknown type");
    }
    void malformedInputEndsTheConversation() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, output);
        QFETCH(QByteArray, message);
        Bench bench(QStringLiteral("VSIMBRIDGE3"));
        QVERIFY(bench.ready());
        Bridge bridge(bench.folder.path());
        QVERIFY(bridge.started());
        // The desk's input stays open: the bridge ends on what it read, not on its end.
        bridge.send(input);
        QCOMPARE(bridge.waitForEnd(), 2);
        QCOMPARE(bridge.output, output);
        const QByteArray errors = bridge.process.readAllStandardError();
        QVERIFY2(errors.startsWith("varnek bridge: ") && errors.contains(message), errors.constData());
    }
};

QTEST_GUILESS_MAIN(CliBridgeTest)
#include "tst_cli_bridge.moc"
