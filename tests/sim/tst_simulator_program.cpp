// varnek-sim as a process: the readiness line, the trace on standard output, the ways it
// ends (end of input, signals, unplug), serving whatever its input (a terminal, /dev/null),
// idle and flooding clients, the memory image in and out, and refused starts.
#include "TerminalJob.h"
#include "VirtualBusClient.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

using namespace varnek::testing;

namespace {

// Waits for the process to end; true also when it had ended already.
bool ended(QProcess& process) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(10000);
}

// A field of /proc/PID/status in kB (VmRSS), or of /proc/PID/stat counted from 1 (14 utime,
// 15 stime, in clock ticks); -1 when the process is gone.
qint64 residentKiB(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

qint64 processorMilliseconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return -1;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may itself hold blanks, start at field 3.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const qint64 ticks = fields.value(11).toLongLong() + fields.value(12).toLongLong();
    return ticks * 1000 / ::sysconf(_SC_CLK_TCK);
}

// Frames that ask module 1 for its 50-byte snapshot: one line record, then five characters
// of two bytes each per frame, so the module's replies are five times what the host sends.
QByteArray snapshotRequests(int frames) {
    QByteArray records = VirtualBusClient::lineRecord({}, 4);
    const QByteArray frame =
        VirtualBusClient::characterRecord('1', 0x01) + VirtualBusClient::characterRecord('0', 0x00) +
        VirtualBusClient::characterRecord('0', 0x08) + VirtualBusClient::characterRecord('0', 0x00) +
        VirtualBusClient::characterRecord('0', 0x08);
    return records + frame.repeated(frames);
}

} // namespace

class SimulatorProgramTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void tracesToStandardOutputUntilInputEnds();
    void endsOnSignal_data();
    void endsOnSignal();
    void keepsServingWithoutAPipedInput_data();
    void keepsServingWithoutAPipedInput();
    void idleConnectionsPastTheFileLimit();
    void floodingHostThatNeverReads_data();
    void floodingHostThatNeverReads();
    void programMemoryInAndOut_data();
    void programMemoryInAndOut();
    void unplugEndsTheProgram();
    void secondSimulatorWithTheSameSerialIsRefused();
    void busOfModules();
    void badCommandLine_data();
    void badCommandLine();

private:
    // Starts varnek-sim in this test's own adapter directory; returns the socket it listens on.
    QString start(QProcess& process, const QStringList& arguments, bool emptyInput = false);
    QString file(const QString& name) const { return directory_->filePath(name); }

    std::unique_ptr<QTemporaryDir> directory_;
    QStringList extraEnvironment_; // NAME=VALUE for the next start
};

void SimulatorProgramTest::init() {
    directory_ = std::make_unique<QTemporaryDir>();
    extraEnvironment_.clear();
}

QString SimulatorProgramTest::start(QProcess& process, const QStringList& arguments, bool emptyInput) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), directory_->path());
    for (const QString& setting : extraEnvironment_)
        environment.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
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

void SimulatorProgramTest::tracesToStandardOutputUntilInputEnds() {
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

void SimulatorProgramTest::endsOnSignal_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGHUP, the terminal closed") << SIGHUP;
}

void SimulatorProgramTest::endsOnSignal() {
    QFETCH(int, signal);
    QProcess process;
    const QString socket = start(process, {"--no-stdin", "--dump-memory", file(QStringLiteral("dump.bin"))});
    QVERIFY(!socket.isEmpty());
    ::kill(pid_t(process.processId()), signal);
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(socket));
    QCOMPARE(QFileInfo(file(QStringLiteral("dump.bin"))).size(), 65536);
}

void SimulatorProgramTest::keepsServingWithoutAPipedInput_data() {
    QTest::addColumn<bool>("onTerminal");
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("input from /dev/null") << false << QStringList();
    QTest::newRow("input from /dev/null, --no-stdin") << false << QStringList{"--no-stdin"};
    QTest::newRow("background job on a terminal") << true << QStringList();
}

void SimulatorProgramTest::keepsServingWithoutAPipedInput() {
    // `varnek-sim --run &`: in an interactive shell its input is the terminal, which a
    // background job may not read; in a script it is /dev/null, which ends at once.
    QFETCH(bool, onTerminal);
    QFETCH(QStringList, arguments);
    QProcess process;
    TerminalJob job;
    QString socket;
    if (onTerminal) {
        socket = job.start(QStringLiteral(VARNEK_SIM_PROGRAM), arguments, directory_->path());
    } else {
        socket = start(process, arguments, true);
    }
    QVERIFY(!socket.isEmpty());
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x01, 0x00})));
    QCOMPARE(client.read(1), QByteArray("\x06"));
    // The operator types the next command at the shell while the simulator runs behind it.
    if (onTerminal) QVERIFY(job.type("ls\n"));
    QTest::qWait(200);
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x01, 0x00})));
    QCOMPARE(client.read(1, 5000), QByteArray("\x06"));
    if (!onTerminal) {
        QCOMPARE(process.state(), QProcess::Running);
        process.terminate();
        QVERIFY(process.waitForFinished(10000));
    }
}

void SimulatorProgramTest::idleConnectionsPastTheFileLimit() {
    QProcess process;
    process.setChildProcessModifier([] {
        const rlimit limit{40, 40};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    const QString socket = start(process, {"--no-stdin"});
    QVERIFY(!socket.isEmpty());
    // More connections than the simulator has descriptors for, none of which says hello.
    std::vector<int> idle;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socket.toLocal8Bit();
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // Each connect waits a little for room in the queue of connections not yet accepted.
    const timeval patience{0, 200'000};
    for (int refused = 0; idle.size() < 80 && refused < 3;) {
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
        if (::connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            idle.push_back(connection);
        } else {
            ::close(connection);
            ++refused;
        }
    }
    QVERIFY2(idle.size() > 40, qPrintable(QString::number(idle.size())));
    QTest::qWait(300);
    // Out of descriptors, the simulator waits instead of trying to accept in a tight loop.
    const qint64 pid = process.processId();
    const qint64 busyBefore = processorMilliseconds(pid);
    QTest::qWait(1000);
    const qint64 busy = processorMilliseconds(pid) - busyBefore;
    QVERIFY2(busy < 250, qPrintable(QStringLiteral("%1 ms of processor time in one second").arg(busy)));
    // The idle connections run out of time, and a real client is served.
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x01, 0x00})));
    QCOMPARE(client.read(1), QByteArray("\x06"));
    for (const int connection : idle)
        ::close(connection);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

void SimulatorProgramTest::floodingHostThatNeverReads_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("replies at the line rate") << QStringList{"--no-stdin"};
    QTest::newRow("replies at once") << QStringList{"--no-stdin", "--no-timing"};
}

void SimulatorProgramTest::floodingHostThatNeverReads() {
    // A host that asks and asks and never takes the replies: what it does not take is lost,
    // as on a real bus, and the simulator's memory stays flat.
    QFETCH(QStringList, arguments);
    // The address sanitizer's quarantine of freed memory would count as growth.
    const QString sanitizerOptions = qEnvironmentVariable("ASAN_OPTIONS");
    extraEnvironment_ << QStringLiteral("ASAN_OPTIONS=") + sanitizerOptions +
                             (sanitizerOptions.isEmpty() ? "" : ":") + QStringLiteral("quarantine_size_mb=1");
    QProcess process;
    const QString socket = start(process, arguments);
    QVERIFY(!socket.isEmpty());
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    const qint64 pid = process.processId();
    const qint64 before = residentKiB(pid);
    // 1 MiB of requests four times over: about 21 MB of replies.
    const QByteArray requests = snapshotRequests(104857);
    for (int round = 0; round < 4; ++round)
        QVERIFY(client.send(requests));
    const qint64 growth = residentKiB(pid) - before;
    QVERIFY2(growth < 12 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
    QCOMPARE(process.state(), QProcess::Running);
    process.terminate();
    QVERIFY(process.waitForFinished(10000));
}

void SimulatorProgramTest::programMemoryInAndOut_data() {
    QTest::addColumn<QStringList>("modules");
    QTest::newRow("one module") << QStringList();
    // The image goes into every module; the dump is the first module's memory.
    QTest::newRow("two modules") << QStringList{"--address", "1", "--address", "4"};
}

void SimulatorProgramTest::programMemoryInAndOut() {
    QFETCH(QStringList, modules);
    // 65536 + 4 bytes: the last four wrap round to addresses 0 to 3.
    QByteArray image(65540, '\0');
    for (qsizetype i = 0; i < image.size(); ++i)
        image[i] = char(i * 31 + i / 256);
    QFile imageFile(file(QStringLiteral("image.bin")));
    QVERIFY(imageFile.open(QIODevice::WriteOnly));
    imageFile.write(image);
    imageFile.close();

    QProcess process;
    const QString socket =
        start(process, QStringList{"--no-stdin", "--no-timing", "--image", imageFile.fileName(),
                                   "--dump-memory", file(QStringLiteral("dump.bin"))} +
                           modules);
    QVERIFY(!socket.isEmpty());
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    QVERIFY(client.send(VirtualBusClient::frame(1, {0x00, 0x06, 0x02, 0x02, 0x00}) +
                        VirtualBusClient::frame(1, {0x00, 0x03, 0x00}) +
                        VirtualBusClient::frame(1, {0x00, 0x05, 0x03, 0x00, 0x80, 0xEE})));
    QCOMPARE(client.read(4), QByteArray("\x06", 1) + image[65538] + "\x06\x06");
    if (!modules.isEmpty()) {
        // Module 4 has the image too, and a memory of its own to write.
        QVERIFY(client.send(VirtualBusClient::frame(4, {0x00, 0x06, 0x02, 0x02, 0x00}) +
                            VirtualBusClient::frame(4, {0x00, 0x03, 0x00}) +
                            VirtualBusClient::frame(4, {0x00, 0x05, 0x03, 0x00, 0x80, 0x11})));
        QCOMPARE(client.read(4), QByteArray("\x06", 1) + image[65538] + "\x06\x06");
    }
    process.terminate();
    QVERIFY(process.waitForFinished(10000));

    QFile dump(file(QStringLiteral("dump.bin")));
    QVERIFY(dump.open(QIODevice::ReadOnly));
    QByteArray expected = image.left(65536);
    expected.replace(0, 4, image.right(4));
    expected[0x8000] = char(0xEE);
    QCOMPARE(dump.readAll(), expected);
}

void SimulatorProgramTest::unplugEndsTheProgram() {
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

void SimulatorProgramTest::secondSimulatorWithTheSameSerialIsRefused() {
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

void SimulatorProgramTest::busOfModules() {
    QProcess process;
    const QString socket =
        start(process, {"--no-timing", "--trace", "-", "--inputs", "3c", "--module", "1:inputs=11",
                        "--module", "5:inputs=55,nak,run", "--module", "9:silent", "--address", "12"});
    QVERIFY(!socket.isEmpty());
    VirtualBusClient client;
    QCOMPARE(client.open(socket), 'A');
    // Snapshots asked of every module in turn, and of address 7, where none listens.
    QByteArray records;
    for (const std::uint8_t address : {1, 5, 7, 9, 12})
        records += VirtualBusClient::frame(address, {0x00, 0x08, 0x00});
    QVERIFY(client.send(records));
    const QByteArray received = client.read(3 * 50);
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished(10000));
    const QByteArray trace = process.readAllStandardOutput();
    QCOMPARE(client.readUntilClosed(), QByteArray()); // nothing more came

    // 1, 5 (refusing, running) and 12 (the inputs for every module) answer; 7 and 9 do not.
    QCOMPARE(received.size(), 3 * 50);
    const struct {
        char first;
        char status;
        char inputs;
    } expected[] = {{0x06, 0x00, 0x11}, {0x15, 0x01, 0x55}, {0x06, 0x00, 0x3C}};
    for (int index = 0; index < 3; ++index) {
        const QByteArray reply = received.mid(50 * index, 50);
        QCOMPARE(reply[0], expected[index].first);
        QCOMPARE(reply[1], expected[index].status);
        QCOMPARE(reply[3], expected[index].inputs);
    }
    QStringList answering;
    for (const QByteArray& line : trace.split('\n'))
        if (line.startsWith("# module ")) answering.append(QString::fromLatin1(line));
    QCOMPARE(answering, QStringList({"# module 1 answers", "# module 5 answers", "# module 12 answers"}));
}

void SimulatorProgramTest::badCommandLine_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::newRow("address out of range") << QStringList{"--address", "300"} << 2;
    QTest::newRow("module with an unknown setting") << QStringList{"--module", "5:colour=red"} << 2;
    QTest::newRow("the same address twice") << QStringList{"--address", "5", "--module", "5:run"} << 2;
    // A device that never ends must not keep the simulator from starting.
    QTest::newRow("image from an endless device") << QStringList{"--image", "/dev/zero"} << 1;
}

void SimulatorProgramTest::badCommandLine() {
    QFETCH(QStringList, arguments);
    QProcess process;
    QCOMPARE(start(process, arguments), QString());
    QVERIFY(ended(process));
    QFETCH(int, status);
    QCOMPARE(process.exitCode(), status);
}

QTEST_GUILESS_MAIN(SimulatorProgramTest)
#include "tst_simulator_program.moc"
