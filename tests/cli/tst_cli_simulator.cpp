// `varnek` against the module simulator on the virtual bus: every command's frame as the
// simulator traced it, replies and exit statuses, the faults of a module (silent, refusing,
// short replies, a worn memory cell, a pulled plug), choosing among adapters, the scan, the
// adapter list, a production bench's sequence, a poll ended by Ctrl-C with its output whole,
// and a bus of several modules polled in turn.
#include "cli/ExitStatus.h"
#include "link/driver/virtual/VirtualBackend.h"
#include "testing/SimulatorProcess.h"
#include "tst_cli_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

using cli_test::runVarnek;
using cli_test::words;
using protocol_test::HostCharacters;
using protocol_test::Simulator;
using Status = varnek::cli::ExitStatus;

namespace {

// The simulator with a trace file in the test's own folder.
struct TracedSimulator {
    // Member order matters here: trace is built from dir, and simulator is started with trace, so
    // they are initialised in that order. Destruction runs in reverse, so the simulator is gone
    // before the folder with its trace file is removed.
    QTemporaryDir dir;
    QString trace = dir.filePath(QStringLiteral("trace"));
    Simulator simulator;

    // The trace option is appended to whatever the test passes, so a test gives only the options
    // it is about and still finds the host's characters through hostCharacters().
    explicit TracedSimulator(const QStringList& arguments)
        : simulator(arguments + QStringList{QStringLiteral("--trace"), trace}) {}
    // What the host sent; read once the simulator has traced it (it flushes every line).
    QString hostCharacters() { return HostCharacters(trace); }
};

// A repeatable image with no run of equal bytes. The factor 37 is odd, so 256 consecutive indexes
// give 256 different low bytes, and the exclusive-or with i >> 8 makes one page differ from the
// next. Byte 0 is 0x0B; byte 256 is 256 * 37 + 11 = 0x250B, changed to 0x250A and cut to 0x0A. A
// byte written one page off would therefore show in a comparison.
QByteArray testImage(int size) {
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + 11) ^ (i >> 8));
    // Because each byte depends on its index alone, a test can call this again and get the same
    // bytes, as the worn cell test does for its expected value.
    return image;
}

// Gives back the full path, or an empty string when the file could not be opened or took fewer
// bytes than given. An empty image is no failure: 0 bytes written equal a size of 0.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    // The name is copied out before the QFile is destroyed. Its destructor closes the file and so
    // flushes the buffered bytes, which means the data is on its way to disk before the caller
    // starts a program that reads it.
    return file.fileName();
}

// Where each word of a line begins.
QList<qsizetype> wordStarts(const QString& line) {
    // A word starts at a character that is no space and stands first or after a space, so "  7
    // ST" gives 2 and 5. Comparing the lists of two lines shows whether their columns line up,
    // whatever the words are.
    QList<qsizetype> starts;
    for (qsizetype i = 0; i < line.size(); ++i)
        if (line[i] != u' ' && (i == 0 || line[i - 1] == u' ')) starts.append(i);
    return starts;
}

// The program as a process of its own, with its standard output on outputPath (empty:
// closed) and its standard error on errorPath; returns its id, -1 when it did not start.
pid_t spawnVarnek(const QStringList& arguments, const QString& outputPath, const QString& errorPath) {
    // These strings own the characters that argv points into, so they must outlive the spawn. argv
    // is filled only once this vector is complete, because a later push_back could move the
    // strings and leave the pointers dangling.
    std::vector<std::string> words{VARNEK_PROGRAM_PATH};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    // The argument array of a new process has to end with a null pointer; that is how its length
    // is told.
    argv.push_back(nullptr);
    // The actions are carried out in the child before the program starts, so the test's own
    // standard output and error stay as they are.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputPath.isEmpty())
        posix_spawn_file_actions_addclose(&actions, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.toLocal8Bit().constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Standard error goes to a file in both cases. With standard output closed, the open may first
    // get descriptor 1, but it is then moved to descriptor 2, so descriptor 1 is still closed when
    // the program starts.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.toLocal8Bit().constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    // posix_spawn takes argv[0] as a path and does not search the PATH. The child inherits this
    // test's environment. The call returns an error number rather than -1, hence the comparison
    // with 0 below.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// The wait status of a spawned program once it ended within ms; killed and -1 otherwise.
int endOf(pid_t pid, int ms) {
    // Starts at -1 and stays so if waitpid itself fails, for instance on a pid that is no child of
    // this process. The caller then sees the same value as after a timeout.
    int status = -1;
    QDeadlineTimer deadline(ms);
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended, so
    // the loop goes on only for a running child and the deadline can be checked between the calls.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (deadline.hasExpired()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // The status of the kill is dropped on purpose: a caller that expects death by a
            // signal must be able to tell it from this timeout. On Linux, -1 also satisfies
            // neither WIFEXITED nor WIFSIGNALED. The blocking waitpid just before it reaps the
            // killed child.
            return -1;
        }
        QThread::msleep(10);
    }
    return status;
}

// A line of the scan's list: what it says of the address, then its answer time ("  7  ST 01  1.2 ms").
const QRegularExpression scanLine(QStringLiteral("^(.*)  \\d+\\.\\d ms\\n$"));

// A scan's array with each answer time checked (a number of milliseconds, within the wait) and
// taken out, so that the rest compares whole.
QJsonArray withoutAnswerTimes(QJsonArray found) {
    // The array is a copy, taken by value, and the entries are references into it, so each changed
    // object has to be assigned back to its entry. {"address":7,"st":1,"ms":1.2} becomes
    // {"address":7,"st":1}.
    for (QJsonValueRef entry : found) {
        QJsonObject object = entry.toObject();
        const QJsonValue ms = object.take(QLatin1String("ms"));
        // A time below 0 or above 10000 goes back into the object. The comparison with an expected
        // object that has no "ms" then fails, and the bad value is there to be seen in the output.
        if (!ms.isDouble() || ms.toDouble() < 0 || ms.toDouble() > 10000)
            object.insert(QStringLiteral("ms"), ms);
        entry = object;
    }
    return found;
}

// Opens the file anew at each call, so it can be called again and again while another process
// still writes. A file that cannot be opened reads as empty, which suits a wait for a text to
// appear.
QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs each private slot as a test, once per row where a slot of the same name with _data
// adds rows. Each test keeps its simulators as local variables, so that they are gone before the
// next one begins: a leftover adapter with our description would make the program refuse to
// choose. Ready() is checked before the program is run, since a command sent earlier could find no
// adapter.
class CliSimulatorTest : public QObject {
    Q_OBJECT
private slots:
    // The frame each command puts on the bus ("01M": the address byte, ninth bit set), the
    // module's answer and the exit status.
    void frameOnTheWire_data() {
        // The rows show the frame's layout: address, 00, command, number of data bytes, the data,
        // then the low byte of the sum of what follows the address. For "cycle-time x2C" that is
        // 09 + 01 + 2C = 36. The address takes no part in the sum: a snapshot request ends in 08
        // for module 1 and module 255 alike.
        QTest::addColumn<QString>("simulatorOptions");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::newRow("start") << ""
                               << "start"
                               << "01M 00 00 00 00" << 0 << "start: module 1 acknowledged";
        QTest::newRow("stop") << ""
                              << "stop"
                              << "01M 00 01 00 01" << 0 << "acknowledged";
        QTest::newRow("step") << ""
                              << "step"
                              << "01M 00 02 00 02" << 0 << "acknowledged";
        QTest::newRow("unlock") << ""
                                << "unlock"
                                << "01M 00 03 00 03" << 0 << "acknowledged";
        QTest::newRow("lock") << ""
                              << "lock"
                              << "01M 00 04 00 04" << 0 << "acknowledged";
        QTest::newRow("restart") << ""
                                 << "restart"
                                 << "01M 00 0E 00 0E" << 0 << "acknowledged";
        QTest::newRow("clear-vars") << ""
                                    << "clear-vars"
                                    << "01M 00 0A 00 0A" << 0 << "acknowledged";
        // The number is written here as x2C; the rows below use $10 and 0xFF. All three forms are
        // read as hexadecimal, and the frame shows the value that came out.
        QTest::newRow("cycle-time") << ""
                                    << "cycle-time x2C"
                                    << "01M 00 09 01 2C 36" << 0 << "acknowledged";
        // Two data bytes, the bit's number and its new value: 0B + 02 + 09 + 01 = 17 in
        // hexadecimal.
        QTest::newRow("set-bit") << ""
                                 << "set-bit 9 1"
                                 << "01M 00 0B 02 09 01 17" << 0 << "acknowledged";
        // Here the sum passes one byte: 0C + 02 + 10 + FF = 11D, of which 1D is sent. This row
        // fails if the sum is not cut to its low eight bits.
        QTest::newRow("set-byte") << ""
                                  << "set-byte $10 0xFF"
                                  << "01M 00 0C 02 10 FF 1D" << 0 << "acknowledged";
        QTest::newRow("ext-input") << ""
                                   << "ext-input 0x81"
                                   << "01M 00 0D 01 81 8F" << 0 << "acknowledged";
        // The simulator starts with its program memory locked, so the write is refused and the
        // status is 1, yet the frame still went out whole. The address travels low byte first, 23
        // 01. The output column is empty because any output contains the empty string, which
        // leaves the status and the frame to be checked.
        QTest::newRow("write-byte to a locked memory") << ""
                                                       << "write-byte 0x0123 0xAB"
                                                       << "01M 00 05 03 23 01 AB D7" << 1 << "";
        // Address $1FF goes out as FF 01, and the sum 06 + 02 + FF + 01 = 108 is sent as 08. The
        // read succeeds though nothing unlocked the memory, and the untouched cell holds 00.
        QTest::newRow("read one byte") << "--address 2"
                                       << "-a 2 read $1FF"
                                       << "02M 00 06 02 FF 01 08" << 0 << "01FF  00 ";
        // 255 is the highest address that fits the single address byte, and it is answered like
        // any other module's.
        QTest::newRow("vars to module 255") << "--address 255"
                                            << "--address 255 vars"
                                            << "FFM 00 08 00 08" << 0 << "module 255 at";
        // The reply 06 is the module's acknowledge. It is given as hexadecimal text, not as a
        // number.
        QTest::newRow("json reply") << ""
                                    << "--json stop"
                                    << "01M 00 01 00 01" << 0
                                    << "{\"address\":1,\"command\":\"stop\",\"reply\":\"06\"}";
    }
    // One run of one command for each row. The order of the checks helps to find a fault: first
    // the status, then the text for the user, and last the characters on the bus.
    void frameOnTheWire() {
        QFETCH(QString, simulatorOptions);
        QFETCH(QString, arguments);
        TracedSimulator bus(words(simulatorOptions));
        QVERIFY2(bus.simulator.Ready(), bus.simulator.Errors().constData());
        const cli_test::Result result = runVarnek(words(arguments));
        QFETCH(int, status);
        QCOMPARE(result.status, status);
        QFETCH(QString, output);
        QVERIFY2(result.out.contains(output), qPrintable(result.out + result.err));
        QFETCH(QString, wire);
        // The simulator is a process of its own and may write its trace a little after the program
        // has ended, so the comparison is tried again for up to 20 s. It is for equality, so a
        // repeated or additional frame fails as well.
        QTRY_COMPARE_WITH_TIMEOUT(bus.hostCharacters(), wire, 20000);
    }

    // A module that answers otherwise, or not at all: the exit status and what the message says came.
    void faultyModule_data() {
        QTest::addColumn<QString>("simulatorOptions");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // The silent rows set a short timeout of their own. The message must repeat that number,
        // and the test does not have to sit through the default wait.
        QTest::newRow("silent") << "--silent"
                                << "--timeout 300 start" << int(Status::NoAnswer)
                                << "no answer from module 1 to start within 300 ms";
        QTest::newRow("silent: what to try")
            << "--silent"
            << "--timeout 100 start" << int(Status::NoAnswer)
            << "within 100 ms at 750000 baud; varnek scan finds the addresses "
               "that answer, and --at89lp4052 talks at 625000 baud";
        QTest::newRow("silent at the other baud rate: what to try")
            << "--silent"
            << "--at89lp4052 --timeout 100 vars" << int(Status::NoAnswer)
            << "at 625000 baud; varnek scan finds the addresses that answer, and without --at89lp4052 the "
               "line runs at 750000 baud";
        // No fault is set in the simulator here; the refusal comes from the memory being locked at
        // the start. The message has to name the remedy as well as the 15 that came.
        QTest::newRow("program byte refused: unlock")
            << ""
            << "write-byte 0x10 0xAB" << int(Status::UnexpectedAnswer)
            << "answered 15 to write-byte instead of the acknowledge 06 (refused): the program memory is "
               "locked; open it with varnek unlock";
        // The module listens at address 3 while the command goes to address 1, the default, so to
        // the program it looks the same as a silent module.
        QTest::newRow("another address")
            << "--address 3"
            << "--timeout 300 vars" << int(Status::NoAnswer) << "no answer from module 1";
        QTest::newRow("refusing") << "--nak"
                                  << "stop" << int(Status::UnexpectedAnswer)
                                  << "module 1 answered 15 to stop instead of the acknowledge 06 (refused)";
        QTest::newRow("refused snapshot") << "--nak"
                                          << "vars" << int(Status::UnexpectedAnswer) << "answered 15 ";
        // A whole snapshot reply has 50 bytes. With 10 dropped, 40 arrive, and the message must
        // give both numbers.
        QTest::newRow("short snapshot")
            << "--drop-reply-bytes 10"
            << "vars" << int(Status::UnexpectedAnswer) << "module 1 sent only 40 of 50 bytes";
        // The reply to a one-byte read is the acknowledge 06 and then the byte. The dropped byte
        // is the last one, so only 06 arrives, and the message shows exactly that.
        QTest::newRow("read byte missing")
            << "--drop-reply-bytes 1"
            << "read 0" << int(Status::UnexpectedAnswer) << "sent only 1 of 2 bytes to read at $0000: 06";
        // The module runs at the other baud rate, 625000 instead of 750000. The failure is
        // reported as no answer and not as a wrong one. The next row gives the option to both
        // sides and succeeds.
        QTest::newRow("other baud rate") << "--at89lp4052"
                                         << "--timeout 300 start" << int(Status::NoAnswer) << "no answer";
        QTest::newRow("other baud rate chosen") << "--at89lp4052"
                                                << "--at89lp4052 -q start" << 0 << "";
        QTest::newRow("no adapter of that serial number")
            << ""
            << "--adapter OTHER1 start" << int(Status::NoAdapter)
            << "no adapter with the serial number OTHER1";
        // The program looks for its adapter by the description. One that is described otherwise is
        // passed over even when it is the only one present.
        QTest::newRow("adapter described otherwise")
            << "--description Other"
            << "start" << int(Status::NoAdapter) << "no adapter described";
        // Naming the serial number does not get round the check of the description, but the
        // message changes: it tells what the adapter found under that number is.
        QTest::newRow("adapter described otherwise, named")
            << "--description Other --serial FOREIGN1"
            << "--adapter FOREIGN1 start" << int(Status::NoAdapter)
            << "the adapter FOREIGN1 is not a Varnek RS485 adapter: it is described \"Other\"";
    }
    // Each failing row is run twice against the same simulator, first for the plain message and
    // then with --json. That works because the faults in these rows last and are not used up by
    // the first run.
    void faultyModule() {
        QFETCH(QString, simulatorOptions);
        TracedSimulator bus(words(simulatorOptions));
        QVERIFY2(bus.simulator.Ready(), bus.simulator.Errors().constData());
        QFETCH(QString, arguments);
        const cli_test::Result result = runVarnek(words(arguments));
        QFETCH(int, status);
        QCOMPARE(result.status, status);
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        // The row that succeeds ends here, since a success gives no failure object to look at.
        if (status == 0) return;

        // With --json, one object on standard output: the status, the message, whom was asked
        // and, where the module answered, what it sent.
        const cli_test::Result json = runVarnek(QStringList{QStringLiteral("--json")} + words(arguments));
        QCOMPARE(json.status, status);
        const QJsonObject failure = cli_test::jsonObject(json.out);
        // A missing status reads as -1 and so cannot pass for a real one. The same default guards
        // the address below.
        QCOMPARE(failure.value(QLatin1String("status")).toInt(-1), status);
        QVERIFY2(failure.value(QLatin1String("error")).toString().contains(message), qPrintable(json.out));
        // Each failing row sends its command to module 1, the default address. A new row that
        // fails at another address would need this expectation to come from a column.
        QCOMPARE(failure.value(QLatin1String("address")).toInt(-1), 1);
        QVERIFY(!failure.value(QLatin1String("command")).toString().isEmpty());
        // Only where the module did answer is there a reply to report. The same bytes must also
        // stand in the message on standard error, which is written with --json too, so the two
        // reports cannot drift apart.
        if (status == int(Status::UnexpectedAnswer)) {
            const QString reply = failure.value(QLatin1String("reply")).toString();
            QVERIFY2(!reply.isEmpty() && json.err.contains(reply), qPrintable(json.out));
        }
    }

    // A read into a file that fails, whatever the cause, leaves the file as it was.
    void readIntoAFileLeavesItOnFailure_data() {
        QTest::addColumn<QString>("simulatorOptions");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("silent module") << "--silent"
                                       << "--timeout 200 read 0 16" << int(Status::NoAnswer);
        QTest::newRow("refusing module") << "--nak"
                                         << "read 0 16" << int(Status::UnexpectedAnswer);
        QTest::newRow("no adapter") << "--description Other"
                                    << "read 0 16" << int(Status::NoAdapter);
        // The counterpart to the failures: the file must really be replaced when the read
        // succeeds. Without this row a program that never wrote the file at all would pass.
        QTest::newRow("read whole") << ""
                                    << "read 0 16" << 0;
    }
    void readIntoAFileLeavesItOnFailure() {
        QFETCH(QString, simulatorOptions);
        TracedSimulator bus(words(simulatorOptions));
        QVERIFY(bus.simulator.Ready());
        // A folder apart from the one in TracedSimulator, which holds the trace file. The listing
        // at the end can then demand that the program file is the only entry, hidden files
        // included.
        QTemporaryDir dir;
        const QByteArray previous("the program as it was");
        const QString file = writeFile(dir, QStringLiteral("program.bin"), previous);
        QFETCH(QString, arguments);
        const cli_test::Result result = runVarnek(words(arguments) + QStringList{QStringLiteral("-o"), file});
        QFETCH(int, status);
        QCOMPARE(result.status, status);
        // The previous text has 21 bytes and the read only 16, so an old tail left behind after a
        // success would show. The 16 zeros are what the simulator's untouched memory holds.
        QCOMPARE(contents(file), status == 0 ? QByteArray(16, '\0') : previous);
        // Nothing else is left behind in the folder.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("program.bin")});
    }

    // An image that cannot be meant is refused before anything goes out: the next command's
    // frame is the first the module sees.
    void downloadRefusesAnImage_data() {
        QTest::addColumn<QString>("image"); // a path, or a size for a file in the test's folder
        QTest::addColumn<QString>("message");
        // A device of this kind never comes to an end, so it has to be refused by its type;
        // reading it to find its size would not finish.
        QTest::newRow("endless device") << "/dev/zero"
                                        << "it is a device";
        // 71680 bytes are 70 * 1024, while the two address bytes of a frame reach only 65536
        // cells. The last 6144 bytes would land on the first ones again, which needs the user's
        // express consent.
        QTest::newRow("70 KiB") << "71680"
                                << "give --allow-wrap";
        QTest::newRow("empty file") << "0"
                                    << "is empty";
        QTest::newRow("folder") << "/"
                                << "it is a folder";
    }
    void downloadRefusesAnImage() {
        TracedSimulator bus({});
        QVERIFY(bus.simulator.Ready());
        QFETCH(QString, image);
        QTemporaryDir dir;
        bool isSize = false;
        // The column holds either a number or a path. "71680" and "0" convert and become files of
        // that size, while "/dev/zero" and "/" do not convert and are used as they stand.
        const int size = image.toInt(&isSize);
        const QString path = isSize ? writeFile(dir, QStringLiteral("program.bin"), testImage(size)) : image;
        // Catches a file that could not be prepared, so that a failed setup is not taken for a
        // refusal by the program.
        QVERIFY(!path.isEmpty());
        const cli_test::Result result =
            runVarnek({QStringLiteral("download"), path, QStringLiteral("--verify")});
        QCOMPARE(result.status, int(Status::Usage));
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        // That nothing was sent cannot be waited for, as an empty trace would match at once. So a
        // stop follows: when the trace consists of its frame alone, the download before it has put
        // nothing on the bus.
        QCOMPARE(runVarnek({QStringLiteral("stop")}).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(bus.hostCharacters(), QStringLiteral("01M 00 01 00 01"), 20000);
    }

    // What a production bench does, each step told apart by its exit status: unlock, download
    // with verification, lock, start, read the variables.
    void productionSequence() {
        QTemporaryDir dir;
        const QByteArray image = testImage(300);
        const QString file = writeFile(dir, QStringLiteral("program.bin"), image);
        const QString dump = dir.filePath(QStringLiteral("memory"));
        // The steps below build on each other's state in this one simulator. The memory dump lets
        // the end of the test look at the cells themselves, independently of what the program
        // reads back.
        TracedSimulator bus(
            {QStringLiteral("--dump-memory"), dump, QStringLiteral("--inputs"), QStringLiteral("5A")});
        QVERIFY(bus.simulator.Ready());

        // The memory is locked when the simulator starts, so the download after this would be
        // refused without it.
        QCOMPARE(runVarnek({QStringLiteral("unlock")}).status, 0);
        const cli_test::Result download =
            runVarnek({QStringLiteral("download"), file, QStringLiteral("--verify"),
                       QStringLiteral("--start-address"), QStringLiteral("0x100")});
        QCOMPARE(download.status, 0);
        // The last address is counted inclusively: 0x100 + 300 - 1 = 555, which is 0x22B.
        QVERIFY2(download.out.contains(QLatin1String("downloaded 300 bytes to module 1 ($0100 to $022B)")),
                 qPrintable(download.out));
        QVERIFY(download.out.contains(QLatin1String("verified")));
        // Plain progress lines on a standard error that is no terminal.
        QVERIFY2(download.err.contains(QLatin1String("download: 300 of 300 bytes (100 %)")),
                 qPrintable(download.err));
        QVERIFY(download.err.contains(QLatin1String("verify: 300 of 300 bytes (100 %)")));
        QCOMPARE(runVarnek({QStringLiteral("lock")}).status, 0);
        // The refused write goes to address 0, outside the image at 0x100 and up.
        QCOMPARE(runVarnek({QStringLiteral("write-byte"), QStringLiteral("0"), QStringLiteral("1")}).status,
                 int(Status::UnexpectedAnswer)); // locked again
        QCOMPARE(runVarnek({QStringLiteral("start")}).status, 0);
        // 41 is a decimal index, the last of the 42 variables numbered 0 to 41. An error of one in
        // the size or the start of the list would show in the snapshot below.
        QCOMPARE(runVarnek({QStringLiteral("set-byte"), QStringLiteral("41"), QStringLiteral("0x77")}).status,
                 0);

        // Here --json stands after the command and in other tests before it; both places have to
        // work.
        const cli_test::Result vars = runVarnek({QStringLiteral("vars"), QStringLiteral("--json")});
        QCOMPARE(vars.status, 0);
        QJsonParseError error;
        const QJsonObject snapshot = QJsonDocument::fromJson(vars.out.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(snapshot.value(QLatin1String("address")).toInt(), 1);
        QCOMPARE(snapshot.value(QLatin1String("ST")).toInt(), 0x01); // running, memory protected
        QCOMPARE(snapshot.value(QLatin1String("Ii")).toInt(), 0x5A);
        QCOMPARE(snapshot.value(QLatin1String("Ii_bits")).toString(), QStringLiteral("01011010"));
        const QJsonArray variables = snapshot.value(QLatin1String("variables")).toArray();
        QCOMPARE(variables.size(), 42);
        QCOMPARE(variables.at(41).toInt(), 0x77);

        // Reads the image back through the program's own read command, from the same start address
        // and with the same length, into a file that does not exist yet.
        const cli_test::Result read =
            runVarnek({QStringLiteral("read"), QStringLiteral("0x100"), QStringLiteral("300"),
                       QStringLiteral("-o"), dir.filePath(QStringLiteral("back.bin"))});
        QCOMPARE(read.status, 0);
        QFile back(dir.filePath(QStringLiteral("back.bin")));
        QVERIFY(back.open(QIODevice::ReadOnly));
        QCOMPARE(back.readAll(), image);

        // The dump is looked at only after the simulator has been stopped, so that the file is
        // complete. It starts at address 0, which is why the image is found 0x100 bytes into it.
        bus.simulator.Stop();
        QFile memory(dump);
        QVERIFY(memory.open(QIODevice::ReadOnly));
        QCOMPARE(memory.readAll().mid(0x100, image.size()), image);
    }

    // A byte the module reads back otherwise than it was written: the first address that differs.
    void verifyFindsAWornCell() {
        QTemporaryDir dir;
        // 64 bytes are enough to cover the worn cell at 0x25, which is byte 37 of the image
        // because the download starts at address 0.
        const QString file = writeFile(dir, QStringLiteral("program.bin"), testImage(64));
        TracedSimulator bus({QStringLiteral("--worn-cell"), QStringLiteral("0x25")});
        QVERIFY(bus.simulator.Ready());
        QCOMPARE(runVarnek({QStringLiteral("unlock")}).status, 0);
        // Without --verify the download ends with status 0, since the module acknowledges the
        // write to the worn cell like the others. The fault shows only when the memory is read
        // back.
        const cli_test::Result plain = runVarnek({QStringLiteral("download"), file});
        QCOMPARE(plain.status, 0);
        const cli_test::Result verified =
            runVarnek({QStringLiteral("download"), file, QStringLiteral("--verify")});
        QCOMPARE(verified.status, int(Status::UnexpectedAnswer));
        // The cast keeps the value between 0 and 255 where char is signed. For index 37 the image
        // has 37 * 37 + 11 = 1380 = 0x564, cut to 0x64. The worn cell differs in the lowest bit,
        // so the message must say that it holds 65 where the file has 64.
        const auto expected = std::uint8_t(testImage(64)[0x25]);
        // Two digits in capitals, as the program prints them: 5 becomes "05" and 100 becomes "64".
        const auto hex = [](int byte) {
            return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
        };
        QVERIFY2(verified.err.contains(QStringLiteral("verify: address $0025 holds %1, the file has %2 there")
                                           .arg(hex(expected ^ 1), hex(expected))),
                 qPrintable(verified.err));
    }

    // The plug pulled in the middle of frame 10: the download names the first address not written.
    void pulledPlugDuringDownload() {
        QTemporaryDir dir;
        const QString file = writeFile(dir, QStringLiteral("program.bin"), testImage(100));
        // 5 characters of the unlock frame, 10 whole frames of 8, then 3 of the eleventh.
        TracedSimulator bus({QStringLiteral("--unplug-after"), QStringLiteral("88")});
        QVERIFY(bus.simulator.Ready());
        // This frame counts towards the 88 characters: 5 for the unlock, 10 * 8 = 80 for file
        // bytes 0 to 9, and 3 of the frame for byte 10. A change in the number of commands before
        // the download moves the address expected below.
        QCOMPARE(runVarnek({QStringLiteral("unlock")}).status, 0);
        const cli_test::Result result = runVarnek({QStringLiteral("download"), file});
        // A vanished adapter is told apart from a module that does not answer, although in both
        // cases the acknowledge fails to come.
        QCOMPARE(result.status, int(Status::NoAdapter));
        // Byte 10 is the first without a complete frame, and with the start at address 0 that is
        // $000A. The message gives both the address and the position in the file, as the two
        // differ under another start address.
        QVERIFY2(result.err.contains(
                     QLatin1String("the file was not written from address $000A (file byte 10) on")),
                 qPrintable(result.err));
    }

    void scanFindsTheModule() {
        TracedSimulator bus({QStringLiteral("--address"), QStringLiteral("7"), QStringLiteral("--run")});
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result result =
            runVarnek(words(QStringLiteral("scan --from 5 --to 9 --timeout 300")));
        QCOMPARE(result.status, 0);
        // The expression takes exactly one line, since the dot does not match a line break and the
        // anchors stand for the whole text. A second address in the list would therefore fail the
        // test.
        QVERIFY2(scanLine.match(result.out).hasMatch(), qPrintable(result.out));
        QCOMPARE(scanLine.match(result.out).captured(1), QStringLiteral("  7  ST 01"));
        // Only the beginning is compared: addresses 5 and 6 were each asked once and in order
        // before 7.
        QTRY_VERIFY_WITH_TIMEOUT(
            bus.hostCharacters().startsWith(QLatin1String("05M 00 08 00 08 06M 00 08 00 08 07M")), 20000);
        const cli_test::Result json =
            runVarnek(words(QStringLiteral("scan --from 7 --to 8 --timeout 300 --json")));
        // Address 8 is asked too but does not answer, and it must leave no entry in the array, not
        // even an empty one.
        QCOMPARE(withoutAnswerTimes(QJsonDocument::fromJson(json.out.toUtf8()).array()),
                 QJsonArray({QJsonObject{{QStringLiteral("address"), 7}, {QStringLiteral("st"), 1}}}));
        // Nothing listens at 0 to 2. A scan that finds no module is a failure to scripts, with the
        // same status as an unanswered command.
        const cli_test::Result none = runVarnek(words(QStringLiteral("scan --from 0 --to 2 --timeout 100")));
        QCOMPARE(none.status, int(Status::NoAnswer));
        QVERIFY(none.err.contains(QLatin1String("no module answered at addresses 0 to 2")));
    }

    // A module that refuses the snapshot request answers all the same: listed as refusing.
    void scanListsARefusingModule() {
        TracedSimulator bus({QStringLiteral("--address"), QStringLiteral("7"), QStringLiteral("--nak")});
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result text = runVarnek(words(QStringLiteral("scan --from 6 --to 8 --timeout 300")));
        // A module was found, but it did not give a proper snapshot, so the status differs both
        // from a clean find and from an empty scan.
        QCOMPARE(text.status, int(Status::UnexpectedAnswer));
        QCOMPARE(scanLine.match(text.out).captured(1), QStringLiteral("  7  refused (answered 15)"));
        const cli_test::Result json =
            runVarnek(words(QStringLiteral("scan --from 7 --to 7 --timeout 300 --json")));
        // The default QJsonValue is null. The key "st" has to be there with the value null, which
        // is different from being left out, and "refused" tells why.
        QCOMPARE(withoutAnswerTimes(QJsonDocument::fromJson(json.out.toUtf8()).array()),
                 QJsonArray({QJsonObject{{QStringLiteral("address"), 7},
                                         {QStringLiteral("st"), QJsonValue()},
                                         {QStringLiteral("refused"), true}}}));
    }

    // An answer that comes after the timeout belongs to the address asked: it is reported as
    // late and never printed for the next address, however the timeout and the answer meet.
    void scanNeverCreditsALateAnswerToTheNextAddress_data() {
        QTest::addColumn<QString>("simulatorOptions");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("runs");
        // The module needs 30 ms and the wait is 20 ms, so the reply falls into the time when the
        // scan would otherwise have moved on to the next address.
        QTest::newRow("answer 30 ms after the frame, timeout 20 ms")
            << "--reply-delay 30"
            << "scan --from 5 --to 12 --timeout 20" << 3;
        // The wait is so short that the reply may come just before or just after its end,
        // differently from run to run. Fifteen runs give both cases a chance to occur.
        QTest::newRow("answer at the edge of a 1 ms timeout") << ""
                                                              << "scan --from 5 --to 12 --timeout 1" << 15;
    }
    void scanNeverCreditsALateAnswerToTheNextAddress() {
        QFETCH(QString, simulatorOptions);
        QFETCH(QString, arguments);
        QFETCH(int, runs);
        TracedSimulator bus(words(simulatorOptions) + QStringList{QStringLiteral("--address"),
                                                                  QStringLiteral("7"),
                                                                  QStringLiteral("--run")});
        QVERIFY(bus.simulator.Ready());
        // The lookahead leaves out "7 ", so "address 7 answered" is accepted, while "address 8
        // answered" and even "address 70 answered" match and fail the test.
        const QRegularExpression otherAddress(QStringLiteral("address (?!7 )\\d+ answered"));
        for (int run = 0; run < runs; ++run) {
            const cli_test::Result result = runVarnek(words(arguments));
            // Both outcomes are allowed. If the reply missed the timeout, the list is empty and
            // the message names address 7 as late; if it came in time, address 7 is listed. In
            // neither case may another address be credited, which is checked after the branches.
            if (result.out.isEmpty()) {
                QCOMPARE(result.status, int(Status::NoAnswer));
                QVERIFY2(result.err.contains(QLatin1String("address 7 answered only after the")),
                         qPrintable(result.err));
            } else {
                QCOMPARE(result.status, 0);
                QCOMPARE(scanLine.match(result.out).captured(1), QStringLiteral("  7  ST 01"));
            }
            QVERIFY2(!result.err.contains(otherAddress), qPrintable(result.err));
        }
    }

    // The same for any command: a snapshot that comes after its timeout is reported as late and
    // is not the next request's reply.
    void lateSnapshotIsNotTheNextReply() {
        TracedSimulator bus({QStringLiteral("--reply-delay"), QStringLiteral("30")});
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result poll =
            runVarnek(words(QStringLiteral("poll --count 3 --interval 1ms --timeout 25 --csv")));
        // With a 30 ms delay against a 25 ms timeout no request is answered in time, so the late
        // bytes must not turn up as a row for the request that follows.
        QCOMPARE(poll.status, int(Status::NoAnswer));
        QCOMPARE(poll.out.trimmed().split(QLatin1Char('\n')).size(), 1); // the header only
        QVERIFY2(poll.err.contains(
                     QLatin1String("module 1 answered late: 50 byte(s) came after the 25 ms timeout")),
                 qPrintable(poll.err));
    }

    // An adapter that another program has open: the refusal says so.
    void busyAdapterIsNamedBusy() {
        TracedSimulator bus({QStringLiteral("--serial"), QStringLiteral("HELD1")});
        QVERIFY(bus.simulator.Ready());
        // The test process itself plays the other program: it opens the same virtual adapter and
        // keeps it open while varnek runs.
        varnek::driver::VirtualBackend other;
        // Makes sure that the simulator of this test is the only one on the virtual bus, so that
        // the program has just one adapter to pick and the failure is about it being busy.
        QCOMPARE(other.List().size(), std::size_t(1));
        const auto held = other.Open("HELD1");
        QVERIFY(held != nullptr);
        const cli_test::Result result = runVarnek({QStringLiteral("start")});
        // Closed before the checks, because a failing check returns from the function at once.
        held->Close();
        QCOMPARE(result.status, int(Status::NoAdapter));
        QVERIFY2(result.err.contains(
                     QLatin1String("the adapter HELD1 cannot be opened: busy: another program has it open")),
                 qPrintable(result.err));
    }

    // The listing in columns that never run together, an adapter that is not ours as such, and
    // the serial numbers for the shell's completion, which offers exactly those of our adapters.
    void listingAndCompletion() {
        // Three adapters: one with our description, one described as a common USB converter, and
        // one whose description is too long for its column. The last counts as foreign too, as the
        // description decides.
        TracedSimulator ours({QStringLiteral("--serial"), QStringLiteral("BENCH7")});
        TracedSimulator foreign({QStringLiteral("--serial"), QStringLiteral("FOREIGN9"),
                                 QStringLiteral("--description"), QStringLiteral("FT232R USB UART")});
        TracedSimulator longDescription(
            {QStringLiteral("--serial"), QStringLiteral("LONG3"), QStringLiteral("--description"),
             QStringLiteral("A description of the adapter far longer than any column")});
        QVERIFY(ours.simulator.Ready() && foreign.simulator.Ready() && longDescription.simulator.Ready());

        const cli_test::Result list = runVarnek({QStringLiteral("list")});
        QCOMPARE(list.status, 0);
        const QStringList lines = list.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The heading and one line for each of the three simulators.
        QCOMPARE(lines.size(), 4);
        // The columns are taken from the heading, not from fixed numbers, so a wider layout needs
        // no change here as long as the heading and the rows agree.
        const qsizetype serialColumn = lines[0].indexOf(QLatin1String("serial number"));
        const qsizetype accessColumn = lines[0].indexOf(QLatin1String("access"));
        for (const QString& line : lines.mid(1)) {
            // At least two spaces before the column and a character right at its start. A long
            // description that pushed the columns to the right or ran into them would fail one of
            // the two.
            QVERIFY2(line.mid(serialColumn - 2, 2) == QLatin1String("  ") && line.at(serialColumn) != u' ',
                     qPrintable(list.out));
            QVERIFY2(line.mid(accessColumn - 2, 2) == QLatin1String("  ") && line.at(accessColumn) != u' ',
                     qPrintable(list.out));
        }
        for (const QString& line : lines) {
            if (line.contains(QLatin1String("FOREIGN9")) || line.contains(QLatin1String("LONG3")))
                QVERIFY2(line.endsWith(QLatin1String("not ours")), qPrintable(line));
            if (line.contains(QLatin1String("BENCH7")))
                QVERIFY2(line.endsWith(QLatin1String("free")), qPrintable(line));
        }

        const cli_test::Result serials = runVarnek(words(QStringLiteral("list --serials")));
        QCOMPARE(serials.status, 0);
        // Compared whole, so neither a foreign serial number nor a heading may slip in: the shell
        // takes each line as a word to offer.
        QCOMPARE(serials.out, QStringLiteral("BENCH7\n"));

        // bash with the completion loaded, varnek found on the PATH, completing "--adapter ".
        QTemporaryDir bin;
        QVERIFY(QFile::link(QStringLiteral(VARNEK_PROGRAM_PATH), bin.filePath(QStringLiteral("varnek"))));
        QProcess bash;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The folder with the link goes to the front, so that this build is found before a varnek
        // that may be installed on the machine.
        environment.insert(QStringLiteral("PATH"),
                           bin.path() + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
        bash.setProcessEnvironment(environment);
        // The argument after the script becomes $0, which hands over the path of the completion
        // file without quoting it into the script. COMP_WORDS and COMP_CWORD are what bash would
        // set on a Tab: word 2, still empty, after varnek and --adapter.
        bash.start(QStringLiteral("bash"),
                   {QStringLiteral("--norc"), QStringLiteral("-c"),
                    QStringLiteral("source \"$0\"; COMP_WORDS=(varnek --adapter ''); COMP_CWORD=2; _varnek; "
                                   "printf '%s\\n' \"${COMPREPLY[@]}\""),
                    QStringLiteral(VARNEK_COMPLETION_PATH)});
        QVERIFY(bash.waitForFinished(30000));
        QCOMPARE(bash.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(bash.readAllStandardOutput()), QStringLiteral("BENCH7\n"));
    }

    // Two adapters described alike: the program names both and opens neither until told which.
    void choosingAmongAdapters() {
        TracedSimulator first({QStringLiteral("--serial"), QStringLiteral("BENCH1")});
        TracedSimulator second({QStringLiteral("--serial"), QStringLiteral("BENCH2")});
        QVERIFY(first.simulator.Ready() && second.simulator.Ready());
        const cli_test::Result both = runVarnek({QStringLiteral("start")});
        QCOMPARE(both.status, int(Status::NoAdapter));
        QVERIFY2(both.err.contains(QLatin1String("BENCH1")) && both.err.contains(QLatin1String("BENCH2")) &&
                     both.err.contains(QLatin1String("--adapter")),
                 qPrintable(both.err));
        QCOMPARE(runVarnek(words(QStringLiteral("--adapter BENCH2 stop"))).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(second.hostCharacters(), QStringLiteral("01M 00 01 00 01"), 20000);
        // Read only after the other trace holds the stop frame. The second trace is that one frame
        // alone and this one is empty, so the refused start has reached neither adapter.
        QCOMPARE(first.hostCharacters(), QString());

        const cli_test::Result list = runVarnek({QStringLiteral("list")});
        QCOMPARE(list.status, 0);
        QVERIFY2(list.out.contains(QLatin1String("BENCH1")) && list.out.contains(QLatin1String("BENCH2")),
                 qPrintable(list.out));

        // The same listing for a script: one array, an object per adapter.
        const cli_test::Result json = runVarnek({QStringLiteral("--json"), QStringLiteral("list")});
        QCOMPARE(json.status, 0);
        QStringList serials;
        for (const QJsonValue& adapter : QJsonDocument::fromJson(json.out.toUtf8()).array()) {
            // The machine may have real adapters that other backends list; only the simulated ones
            // are of interest here.
            if (adapter[QLatin1String("backend")].toString() != QLatin1String("virtual")) continue;
            QCOMPARE(adapter[QLatin1String("description")].toString(), QStringLiteral("Varnek RS485"));
            QCOMPARE(adapter[QLatin1String("access")].toString(), QStringLiteral("free"));
            serials.append(adapter[QLatin1String("serial")].toString());
        }
        // The order in which the adapters are listed is not part of what is tested.
        serials.sort();
        QCOMPARE(serials, QStringList({QStringLiteral("BENCH1"), QStringLiteral("BENCH2")}));
    }

    // Each format of a counted poll, line by line; an unanswered snapshot is reported and the poll goes on.
    void pollOutput_data() {
        // One row for each format with a module that answers, then the same poll against modules
        // that do not. Rows count the lines on standard output without the heading, errors the
        // lines on standard error.
        QTest::addColumn<QString>("simulatorOptions");
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("header"); // the first line's start; empty: no header
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("errors"); // lines on standard error
        QTest::newRow("table") << ""
                               << "poll --count 3 --interval 10ms" << 0
                               << "time         address ST Ie Ii Oo Oi Mo Mi  00 01" << 3 << 0;
        QTest::newRow("csv") << ""
                             << "poll --count 3 --interval 10ms --csv" << 0
                             << "time,ST,Ie,Ii,Oo,Oi,Mo,Mi,v00,v01" << 3 << 0;
        QTest::newRow("json lines") << ""
                                    << "poll --count 3 --interval 10ms --json" << 0 << "" << 3 << 0;
        // Two requests go unanswered but only one line is expected on standard error: a failure
        // that repeats is told once. The heading is printed although no row follows.
        QTest::newRow("silent module") << "--silent"
                                       << "poll --count 2 --interval 10ms --timeout 100 --csv"
                                       << int(Status::NoAnswer) << "time,ST" << 0 << 1;
        QTest::newRow("refusing module")
            << "--nak"
            << "poll --count 2 --interval 10ms --csv" << int(Status::UnexpectedAnswer) << "time,ST" << 0 << 1;
        // A JSON line tells each failure in the stream, with its status.
        QTest::newRow("silent module, json lines")
            << "--silent"
            << "poll --count 2 --interval 10ms --timeout 100 --json" << int(Status::NoAnswer) << "" << 2 << 1;
    }
    void pollOutput() {
        QFETCH(QString, simulatorOptions);
        QFETCH(QString, arguments);
        QFETCH(int, status);
        QFETCH(QString, header);
        QFETCH(int, rows);
        QFETCH(int, errors);
        TracedSimulator bus(words(simulatorOptions) +
                            QStringList{QStringLiteral("--inputs"), QStringLiteral("A5")});
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result result = runVarnek(words(arguments));
        QCOMPARE(result.status, status);
        QStringList lines = result.out.split(QLatin1Char('\n'));
        // A text that ends with a line break leaves an empty last piece when split. Anything else
        // in that place would be an unfinished line.
        QCOMPARE(lines.takeLast(), QString()); // every line ends
        const QString headerLine = header.isEmpty() ? QString() : lines.takeFirst();
        if (!header.isEmpty()) QVERIFY2(headerLine.startsWith(header), qPrintable(result.out));
        QCOMPARE(lines.size(), rows);
        // A time stamp in ISO 8601 with the offset from UTC, so it names one instant.
        const QRegularExpression isoTime(
            QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));
        for (const QString& line : lines) {
            // The rows that reach this branch are those of the silent module, so the error is
            // expected to start with "no answer". A refusing module polled with --json would need
            // another text.
            if (arguments.contains(QLatin1String("--json")) && status != 0) {
                const QJsonObject failure = cli_test::jsonObject(line);
                QCOMPARE(failure.value(QLatin1String("status")).toInt(-1), status);
                QVERIFY2(
                    failure.value(QLatin1String("error")).toString().startsWith(QLatin1String("no answer")),
                    qPrintable(line));
                QVERIFY(!failure.value(QLatin1String("time")).toString().isEmpty());
            } else if (arguments.contains(QLatin1String("--json"))) {
                const QJsonObject snapshot = QJsonDocument::fromJson(line.toUtf8()).object();
                QCOMPARE(snapshot.value(QLatin1String("Ii")).toInt(), 0xA5);
                QCOMPARE(snapshot.value(QLatin1String("variables")).toArray().size(), 42);
                const QString time = snapshot.value(QLatin1String("time")).toString();
                QVERIFY2(isoTime.match(time).hasMatch(), qPrintable(time));
            } else if (arguments.contains(QLatin1String("--csv"))) {
                // Field 3 is Ii, after the time, ST and Ie. CSV gives the values in decimal, so
                // the inputs A5 appear as 165.
                QCOMPARE(line.split(QLatin1Char(',')).value(3), QStringLiteral("165"));
                // The module address last, after the 42 variables.
                QCOMPARE(line.split(QLatin1Char(',')).size(), 1 + 7 + 42 + 1);
                QCOMPARE(line.split(QLatin1Char(',')).last(), QStringLiteral("1"));
                QVERIFY2(isoTime.match(line.section(QLatin1Char(','), 0, 0)).hasMatch(), qPrintable(line));
            } else {
                // Time and address, seven registers and 42 variables make 51 words. The address
                // stands second here, but last in the CSV format.
                QCOMPARE(words(line).size(), 2 + 7 + 42);
                QCOMPARE(words(line).value(1), QStringLiteral("1")); // the module address
                // Word 4 is Ii, one place further than in CSV because of the address, and the
                // table shows it in hexadecimal.
                QCOMPARE(words(line).value(4), QStringLiteral("A5"));
                // Each name of the header stands above the values of its column.
                QCOMPARE(wordStarts(headerLine), wordStarts(line));
            }
        }
        const QStringList errorLines = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(errorLines.size(), errors);
    }

    // Several modules on one bus, asked in turn, one request at a time: every line names its
    // module and shows that module's own inputs, in each format.
    void pollOfSeveralModules_data() {
        QTest::addColumn<QString>("format"); // the poll's option; empty: the table
        QTest::newRow("json lines") << "--json";
        QTest::newRow("csv") << "--csv";
        QTest::newRow("table") << "";
    }
    // Module 12 is on the bus but not among the addresses given. It would answer if it were asked,
    // so its absence from the rows and from the trace shows that only the chosen modules are
    // polled.
    void pollOfSeveralModules() {
        QFETCH(QString, format);
        TracedSimulator bus(words(QStringLiteral(
            "--module 1:inputs=11 --module 5:inputs=55 --module 9:inputs=99 --module 12:inputs=CC")));
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result result =
            runVarnek(words(QStringLiteral("-a 1,5,9 poll --count 6 --interval 10ms ") + format));
        QCOMPARE(result.status, 0);
        QVERIFY2(result.err.isEmpty(), qPrintable(result.err));
        QStringList lines = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        if (!format.contains(QLatin1String("json"))) lines.removeFirst(); // the header
        QList<int> addresses;
        for (const QString& line : std::as_const(lines)) {
            // Set to -1 so that a value missing from a JSON line is not taken for a 0.
            int address = -1;
            int inputs = -1;
            if (format == QLatin1String("--json")) {
                const QJsonObject snapshot = cli_test::jsonObject(line);
                address = snapshot.value(QLatin1String("address")).toInt(-1);
                inputs = snapshot.value(QLatin1String("Ii")).toInt(-1);
            } else if (format == QLatin1String("--csv")) {
                address = line.section(QLatin1Char(','), -1).toInt();
                inputs = line.section(QLatin1Char(','), 3, 3).toInt();
            } else {
                address = words(line).value(1).toInt();
                inputs = words(line).value(4).toInt(nullptr, 16);
            }
            const QMap<int, int> inputsOf{{1, 0x11}, {5, 0x55}, {9, 0x99}};
            // An address that is not in the map gives -2, which differs from the -1 of a missing
            // value. A line in which neither was found can therefore not pass.
            QCOMPARE(inputs, inputsOf.value(address, -2));
            addresses.append(address);
        }
        // The count is of requests and not of rounds: 6 requests over 3 modules make two rounds.
        QCOMPARE(addresses, QList<int>({1, 5, 9, 1, 5, 9}));
        // The snapshot requests went to 1, 5 and 9 in turn, and to no other module.
        QTRY_COMPARE_WITH_TIMEOUT(bus.hostCharacters().count(QLatin1Char('M')), 6, 20000);
        // M marks only the address character of a frame, which is why counting it above counts the
        // frames. The comparison then shows their order and that module 12 was not asked.
        QCOMPARE(bus.hostCharacters(), QStringLiteral("01M 00 08 00 08 05M 00 08 00 08 09M 00 08 00 08 "
                                                      "01M 00 08 00 08 05M 00 08 00 08 09M 00 08 00 08"));
    }

    // A silent module among others: told once on standard error, not at every request, while
    // the others are polled on; the exit status says that a module never answered.
    void silentModuleAmongOthers() {
        TracedSimulator bus(
            words(QStringLiteral("--module 1:inputs=11 --module 5:silent --module 9:inputs=99")));
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result result =
            runVarnek(words(QStringLiteral("-a 1,5,9 poll --count 9 --interval 10ms --timeout 50 --csv")));
        QCOMPARE(result.status, int(Status::NoAnswer));
        QStringList rows = result.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        rows.removeFirst(); // the header
        QStringList addresses;
        for (const QString& row : std::as_const(rows))
            addresses.append(row.section(QLatin1Char(','), -1));
        // Nine requests make three rounds of 1, 5 and 9. The three to module 5 leave no row, so
        // six rows remain, in the order of asking.
        QCOMPARE(addresses, words(QStringLiteral("1 9 1 9 1 9")));
        const QStringList errors = result.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Three requests to module 5 went unanswered, yet there is one line for them all.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(QLatin1String("no answer from module 5 to the snapshot request")),
                 qPrintable(result.err));
        // vars asks each once and goes on past the silent one as well; JSON tells its failure.
        const cli_test::Result vars = runVarnek(words(QStringLiteral("--json -a 1,5,9 --timeout 50 vars")));
        QCOMPARE(vars.status, int(Status::NoAnswer));
        QList<int> answered;
        int failures = 0;
        for (const QString& line : vars.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject object = cli_test::jsonObject(line);
            // A line with "error" is the report of a failure; the others are snapshots. Counting
            // both kinds shows that module 9 was still asked after module 5 had failed.
            if (object.contains(QLatin1String("error"))) {
                QCOMPARE(object.value(QLatin1String("address")).toInt(), 5);
                QCOMPARE(object.value(QLatin1String("status")).toInt(), int(Status::NoAnswer));
                ++failures;
            } else {
                answered.append(object.value(QLatin1String("address")).toInt());
            }
        }
        QCOMPARE(answered, QList<int>({1, 9}));
        QCOMPARE(failures, 1);
    }

    // A module that answers after the timeout: its answer is told as its own, late, and never
    // shown as the next module's, which is asked only once the line has fallen quiet.
    void lateAnswerIsNotTheNextModules() {
        TracedSimulator bus(
            words(QStringLiteral("--reply-delay 30 --module 1:inputs=11 --module 5:inputs=55")));
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result result =
            runVarnek(words(QStringLiteral("-a 1,5 poll --count 4 --interval 1ms --timeout 25 --csv")));
        QCOMPARE(result.status, int(Status::NoAnswer));
        // Each reply comes after 30 ms against a timeout of 25 ms, so no row may appear for either
        // module. A reply of module 1 taken for module 5's would show up here as a second line.
        QCOMPARE(result.out.trimmed().split(QLatin1Char('\n')).size(), 1); // the header only
        QVERIFY2(
            result.err.contains(QLatin1String("module 1 answered late: 50 byte(s) came after the 25 ms")),
            qPrintable(result.err));
        QVERIFY2(result.err.contains(QLatin1String("module 5 answered late: 50 byte(s)")),
                 qPrintable(result.err));
    }

    // The scan of a bus of three: each answering address with its ST and answer time.
    void scanFindsEveryModule() {
        TracedSimulator bus(
            words(QStringLiteral("--module 1:inputs=11 --module 5:inputs=55,run --module 9:inputs=99")));
        QVERIFY(bus.simulator.Ready());
        const cli_test::Result result = runVarnek(words(QStringLiteral("scan --from 0 --to 15 --json")));
        QCOMPARE(result.status, 0);
        const QJsonArray found = QJsonDocument::fromJson(result.out.toUtf8()).array();
        // Only module 5 was started with run, so its ST is 1 and the others have 0: each value
        // belongs to its own address and is not carried over from the one before.
        QCOMPARE(withoutAnswerTimes(found),
                 QJsonArray({QJsonObject{{QStringLiteral("address"), 1}, {QStringLiteral("st"), 0}},
                             QJsonObject{{QStringLiteral("address"), 5}, {QStringLiteral("st"), 1}},
                             QJsonObject{{QStringLiteral("address"), 9}, {QStringLiteral("st"), 0}}}));
        // Every address of the range was asked, in order, once.
        QTRY_COMPARE_WITH_TIMEOUT(bus.hostCharacters().count(QLatin1Char('M')), 16, 20000);
    }

    // The program as a process, polling until Ctrl-C: it ends with status 0 and every line whole.
    void pollEndedByInterrupt() {
        TracedSimulator bus({QStringLiteral("--run")});
        QVERIFY(bus.simulator.Ready());
        QTemporaryDir dir;
        const QString outputPath = dir.filePath(QStringLiteral("poll.csv"));
        // Opened here with O_CLOEXEC, so that the child does not inherit this descriptor as it is.
        // The copy made for its standard output by the dup2 action does not carry the flag and
        // stays open.
        const int output =
            ::open(outputPath.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        QVERIFY(output >= 0);
        // Without --count the poll has no end of its own, so the interrupt is what ends it.
        std::vector<std::string> words{VARNEK_PROGRAM_PATH, "poll", "--csv", "--interval", "10ms"};
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(output);
        QCOMPARE(spawned, 0);
        // Reads the file from the start each time, while the child still writes to it through its
        // own descriptor.
        const auto lines = [&] {
            QFile file(outputPath);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        // Four line breaks are the heading and three snapshots, so the signal comes while the poll
        // is well under way and not during the start.
        QTRY_VERIFY_WITH_TIMEOUT(lines().count('\n') >= 4, 30000);
        ::kill(pid, SIGINT);
        int status = -1;
        QDeadlineTimer deadline(30000);
        while (::waitpid(pid, &status, WNOHANG) == 0 && !deadline.hasExpired())
            QThread::msleep(10);
        if (deadline.hasExpired()) ::kill(pid, SIGKILL);
        // The program has to end by its own exit and not by the signal. An interrupted download
        // behaves the other way round, because a poll without a count has no other regular end. If
        // the child had to be killed, status is still -1 and this fails.
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 0);
        const QByteArray text = lines();
        QVERIFY(text.endsWith('\n'));
        const QList<QByteArray> rows = text.trimmed().split('\n');
        QVERIFY(rows.first().startsWith("time,ST,Ie,Ii,Oo,Oi,Mo,Mi,v00,"));
        // 1 time, 7 registers, 42 variables and 1 address are 51 fields, hence 50 commas. The
        // heading has as many, and a row cut off by the interrupt would have fewer.
        for (const QByteArray& row : rows)
            QCOMPARE(row.count(','), 50);
    }

    // Standard output that takes nothing, full or closed: the program fails rather than end as
    // if its output had been delivered.
    void unwritableStandardOutput_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("output"); // empty: closed
        QTest::addColumn<QString>("reason");
        // On Linux each write to /dev/full fails with "No space left on device", while opening it
        // succeeds, so the error appears only when the output is written.
        QTest::newRow("vars to a full device") << "vars"
                                               << "/dev/full"
                                               << "No space left on device";
        QTest::newRow("csv poll to a full device") << "poll --csv --count 3 --interval 10ms"
                                                   << "/dev/full"
                                                   << "No space left on device";
        // With descriptor 1 closed from the start, a write to it fails with "Bad file descriptor".
        QTest::newRow("vars with standard output closed") << "vars"
                                                          << ""
                                                          << "Bad file descriptor";
    }
    void unwritableStandardOutput() {
        TracedSimulator bus({QStringLiteral("--run")});
        QVERIFY(bus.simulator.Ready());
        QFETCH(QString, arguments);
        QFETCH(QString, output);
        const QString errors = bus.dir.filePath(QStringLiteral("errors"));
        const pid_t pid = spawnVarnek(words(arguments), output, errors);
        QVERIFY(pid > 0);
        const int status = endOf(pid, 30000);
        // A program that ran beyond the 30 s makes endOf return -1, which is no regular exit, so
        // it fails here with what it had written to standard error.
        QVERIFY2(WIFEXITED(status), contents(errors).constData());
        QCOMPARE(WEXITSTATUS(status), int(Status::Usage));
        QFETCH(QString, reason);
        QVERIFY2(contents(errors).contains("cannot write to standard output (" + reason.toUtf8()),
                 contents(errors).constData());
    }

    // Ctrl-C ends a download wherever it waits: for the writer of a pipe (nothing sent), or for
    // the module's acknowledge, with a last line saying which addresses were written and which not.
    void interruptedDownload_data() {
        QTest::addColumn<bool>("fromPipe");
        QTest::addColumn<QString>("lastLine");
        QTest::newRow("waiting for the pipe's writer") << true << "interrupted while waiting for";
        QTest::newRow("sending the frames") << false << "download interrupted: file bytes 0 to ";
    }
    void interruptedDownload() {
        QFETCH(bool, fromPipe);
        TracedSimulator bus({});
        QVERIFY(bus.simulator.Ready());
        // Needed for the row that sends frames, as the memory starts locked. In the pipe row its
        // frame is the only one expected in the trace at the end.
        QCOMPARE(runVarnek({QStringLiteral("unlock")}).status, 0);
        QTemporaryDir dir;
        // 20000 bytes take one frame each, so the download is still far from its end when the
        // signal comes after about 2000.
        const QString image = fromPipe ? dir.filePath(QStringLiteral("image.fifo"))
                                       : writeFile(dir, QStringLiteral("image.bin"), testImage(20000));
        if (fromPipe) QCOMPARE(::mkfifo(image.toLocal8Bit().constData(), 0600), 0);
        const QString errors = dir.filePath(QStringLiteral("errors"));
        const pid_t pid =
            spawnVarnek({QStringLiteral("download"), image}, QStringLiteral("/dev/null"), errors);
        QVERIFY(pid > 0);
        int writer = -1;
        if (fromPipe) {
            // A writer can open the pipe without waiting only once the program has it open
            // for reading; the writer then stays and sends nothing.
            QTRY_VERIFY_WITH_TIMEOUT(
                (writer = ::open(image.toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0,
                20000);
        } else {
            // Waits for a progress line, which proves that frames are being written and
            // acknowledged, so the last line has a range of written addresses to tell.
            QTRY_VERIFY_WITH_TIMEOUT(contents(errors).contains("download: 2000 of 20000 bytes"), 30000);
        }
        // Gives the program time to get from opening the pipe into its wait for data, or some
        // frames further on in the other row.
        QThread::msleep(100);
        ::kill(pid, SIGINT);
        const int status = endOf(pid, 10000);
        // Closed only after the program has ended. Closing it earlier would give the reader an end
        // of file, and the program would go on with an empty image instead of waiting.
        if (writer >= 0) ::close(writer);
        // Checked first, so that a program that had to be killed is reported as still running and
        // not as one that ended wrongly.
        QVERIFY2(status != -1, "still running 10 s after Ctrl-C");
        // Ended as an interrupted program ends, so that the shell stops its script.
        QVERIFY(WIFSIGNALED(status));
        QCOMPARE(WTERMSIG(status), SIGINT);
        const QList<QByteArray> lines = contents(errors).trimmed().split('\n');
        QFETCH(QString, lastLine);
        // The progress lines go to the same file, so only the last line is compared: nothing may
        // be printed after the report of the interruption.
        QVERIFY2(lines.last().startsWith("varnek: " + lastLine.toUtf8()), contents(errors).constData());
        if (fromPipe) {
            QTRY_COMPARE_WITH_TIMEOUT(bus.hostCharacters(), QStringLiteral("01M 00 03 00 03"),
                                      20000); // the unlock alone
        } else {
            // After the bytes that were written, the line must also speak of those that were not.
            QVERIFY(lines.last().contains("were not"));
        }
    }
};

// The guiless form creates a QCoreApplication, so the tests run without a display. The moc file is
// included below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(CliSimulatorTest)
#include "tst_cli_simulator.moc"
