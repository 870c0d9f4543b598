// varnek-sim as a process: the readiness line, the trace on standard output, the ways it
// ends (end of input, signals, unplug), the memory image in and out, and refused starts.
#include "VirtualBusClient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace varnek::testing;

namespace {

// Waits for the process to end; true also when it had ended already.
bool ended(QProcess& process) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(10000);
}

} // namespace

class TestSimulatorProgram : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void tracesToStandardOutputUntilInputEnds();
    void endsOnSignal_data();
    void endsOnSignal();
    void noStdinIgnoresAnEmptyInput();
    void programMemoryInAndOut();
    void unplugEndsTheProgram();
    void secondSimulatorWithTheSameSerialIsRefused();
    void badCommandLine();

private:
    // Starts varnek-sim in this test's own adapter directory; returns the socket it listens on.
    QString start(QProcess& process, const QStringList& arguments, bool emptyInput = false);
    QString file(const QString& name) const { return directory_->filePath(name); }

    std::unique_ptr<QTemporaryDir> directory_;
};

void TestSimulatorProgram::init() {
    directory_ = std::make_unique<QTemporaryDir>();
}

QString TestSimulatorProgram::start(QProcess& process, const QStringList& arguments, bool emptyInput) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory_->path());
    process.setProcessEnvironment(environment);
    if (emptyInput) process.setStandardInputFile(QProcess::nullDevice());
    process.start(QStringLiteral(VARNEK_SIM_PROGRAM), arguments);
    if (!process.waitForStarted(10000)) return {};
    QByteArray errors;
    (void)QTest::qWaitFor(
        [&] {
            errors += process.readAllStandardError();
            return errors.contains('\n') || process.state() == QProcess::NotRunning;
        },
        10000);
    const QString line = QString::fromLocal8Bit(errors).section(QLatin1Char('\n'), 0, 0);
    return line.startsWith(QStringLiteral("listening ")) ? line.mid(10) : QString();
}

void TestSimulatorProgram::tracesToStandardOutputUntilInputEnds() {
    QProcess process;
    const QString socket = start(process, {"--trace", "-"});
    QCOMPARE(socket, directory_->path() + QStringLiteral("/varnek-rs485/VSIM0001.sock"));

    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x00, 0x00})));
    QCOMPARE(client.read(1), QByteArray("\x06"));
    QByteArray trace;
    // Flushed per line: the whole exchange is readable while the simulator still runs.
    QVERIFY(QTest::qWaitFor(
        [&] {
            trace += process.readAllStandardOutput();
            return trace.endsWith("< 06\n");
        },
        10000));
    QCOMPARE(trace, QByteArray("# line 750000 8 1 mark\n> 01 M\n# line 750000 8 1 space\n"
                               "> 00 S\n> 00 S\n> 00 S\n> 00 S\n< 06\n"));

    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    QCOMPARE(client.readUntilClosed(), QByteArray());
}

void TestSimulatorProgram::endsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestSimulatorProgram::endsOnSignal() {
    QFETCH(int, signal);
    QProcess process;
    const QString socket = start(process, {"--no-stdin"});
    QVERIFY(!socket.isEmpty());
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
}

void TestSimulatorProgram::noStdinIgnoresAnEmptyInput() {
    // Started in the background with input from /dev/null, the simulator must keep serving.
    QProcess process;
    const QString socket = start(process, {"--no-stdin"}, true);
    QVERIFY(!socket.isEmpty());
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x01, 0x00})));
    QCOMPARE(client.read(1), QByteArray("\x06"));
    QCOMPARE(process.state(), QProcess::Running);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));

    // Without --no-stdin the same empty input ends it.
    QProcess plain;
    start(plain, {}, true);
    QVERIFY(ended(plain));
    QCOMPARE(plain.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
}

void TestSimulatorProgram::programMemoryInAndOut() {
    // 65536 + 4 bytes: the last four wrap round to addresses 0 to 3.
    QByteArray image(65540, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 31 + i / 256);
    QFile imageFile(file(QStringLiteral("image.bin")));
    QVERIFY(imageFile.open(QIODevice::WriteOnly));
    imageFile.write(image);
    imageFile.close();

    QProcess process;
    const QString socket = start(process, {"--no-stdin", "--no-timing", "--image", imageFile.fileName(),
                                           "--dump-memory", file(QStringLiteral("dump.bin"))});
    QVERIFY(!socket.isEmpty());
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x06, 0x02, 0x02, 0x00}) +
                        VirtualBusClient::frame(1, {0x00, 0x03, 0x00}) +
                        VirtualBusClient::frame(1, {0x00, 0x05, 0x03, 0x00, 0x80, 0xEE})));
    QCOMPARE(client.read(4), QByteArray("\x06", 1) + image[65538] + "\x06\x06");
    process.terminate();
    QVERIFY(process.waitForFinished(10000));

    QFile dump(file(QStringLiteral("dump.bin")));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QByteArray expected = image.left(65536);
    expected.replace(0, 4, image.right(4));
    expected[0x8000] = char(0xEE);
    QCOMPARE(dump.readAll(), expected);
}

void TestSimulatorProgram::unplugEndsTheProgram() {
    QProcess process;
    const QString socket = start(
        process, {"--no-stdin", "--unplug-after", "5", "--dump-memory", file(QStringLiteral("dump.bin"))});
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x00, 0x00})));
    QCOMPARE(client.readUntilClosed(), QByteArray());
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    QCOMPARE(QFileInfo(file(QStringLiteral("dump.bin"))).size(), 65536);
}

void TestSimulatorProgram::secondSimulatorWithTheSameSerialIsRefused() {
    QProcess first;
    const QString socket = start(first, {"--no-stdin"});
    QVERIFY(!socket.isEmpty());

    QProcess second;
    QCOMPARE(start(second, {"--no-stdin"}), QString());
    QVERIFY(ended(second));
    QCOMPARE(second.exitCode(), 1);

    QProcess other;
    QCOMPARE(start(other, {"--no-stdin", "--serial", "VSIM0002"}),
             directory_->path() + QStringLiteral("/varnek-rs485/VSIM0002.sock"));
    other.terminate();
    QVERIFY(other.waitForFinished(10000));

    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A'); // the first one is undisturbed
    first.terminate();
    QVERIFY(first.waitForFinished(10000));
}

void TestSimulatorProgram::badCommandLine() {
    QProcess process;
    QCOMPARE(start(process, {"--address", "300"}), QString());
    QVERIFY(ended(process));
    QCOMPARE(process.exitCode(), 2);
}

QTEST_GUILESS_MAIN(TestSimulatorProgram)
#include "tst_simulator_program.moc"
