// `varnek --remote` against a simulator on a "bench" of its own, reached through the ssh stand-in
// and the bridge: the bench's adapter listed as bench:SERIAL, commands and a verified download
// through it with the very frames and ninth bits of a local run, an unreachable host told with
// ssh's words and exit status 3, and host names that could pass for options of ssh refused.
// The bench's bridge is the program's own `varnek bridge`.
#include "cli/ExitStatus.h"
#include "testing/RemoteBench.h"
#include "testing/SimulatorProcess.h"
#include "tst_cli_support.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

using cli_test::runVarnek;
using protocol_test::HostCharacters;
using protocol_test::Simulator;
using Status = varnek::cli::ExitStatus;

namespace {

// The image is a fixed pattern, so every run sends the same bytes. Mixing in i >> 8 keeps one
// block of 256 from repeating the last: byte 0 is 11, while byte 256 is 11 ^ 1 = 10. An empty path
// means the file could not be opened or fully written. The path holds only as long as dir lives.
QString writeImage(const QTemporaryDir& dir, int size) {
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 37 + 11) ^ (i >> 8));
    QFile file(dir.filePath(QStringLiteral("image.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size()) return {};
    return file.fileName();
}

// Empties the file in place rather than removing it, and hands back the error so that a failing
// QCOMPARE can show it.
QFile::FileError clearFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) ? QFile::NoError : file.error();
}

} // namespace

// Each test builds its own bench or ssh script, so the tests share nothing but the process
// environment.
class CliRemoteTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test and every data row. The refusal test leaves VARNEK_REMOTE set, and a
    // value from the caller's shell would add hosts to the listings.
    void init() { qunsetenv("VARNEK_REMOTE"); }
    void benchAdapterLikeALocalOne();
    void unreachableHostEndsWithStatusThree_data();
    void unreachableHostEndsWithStatusThree();
    void hostsThatCouldBeOptionsAreRefused_data();
    void hostsThatCouldBeOptionsAreRefused();
};

void CliRemoteTest::benchAdapterLikeALocalOne() {
    // The bench runs `varnek bridge` itself.
    remote_test::Bench bench(QStringLiteral(VARNEK_PROGRAM_PATH));
    QTemporaryDir files;
    const QString trace = files.filePath(QStringLiteral("trace"));
    // Declared after the bench and the folder, so it is destroyed before both: its trace lies in
    // that folder.
    auto simulator = bench.OnBench([&] {
        return std::make_unique<Simulator>(
            QStringList{QStringLiteral("--no-timing"), QStringLiteral("--trace"), trace});
    });
    QVERIFY2(simulator->Ready(), simulator->Errors().constData());

    const cli_test::Result listed = runVarnek({QStringLiteral("--remote"), QStringLiteral("bench"),
                                               QStringLiteral("list"), QStringLiteral("--serials")});
    QCOMPARE(listed.status, 0);
    QCOMPARE(listed.out, QStringLiteral("bench:VSIM0001\n"));
    // VARNEK_REMOTE names it as well; the table says how it is reached.
    qputenv("VARNEK_REMOTE", " bench ,");
    const cli_test::Result table = runVarnek({QStringLiteral("list"), QStringLiteral("--json")});
    // Cleared before the checks, because a failing QCOMPARE returns at once, and because the local
    // run below must not look for remote hosts.
    qunsetenv("VARNEK_REMOTE");
    QCOMPARE(table.status, 0);
    const QJsonArray adapters = QJsonDocument::fromJson(table.out.toUtf8()).array();
    // A single entry also shows that the blanks around the name and the empty part after the comma
    // make no further host.
    QCOMPARE(adapters.size(), 1);
    QCOMPARE(adapters[0][QLatin1String("backend")].toString(), QStringLiteral("remote"));
    QCOMPARE(adapters[0][QLatin1String("reached_through")].toString(), QStringLiteral("ssh bench"));
    QCOMPARE(adapters[0][QLatin1String("access")].toString(), QStringLiteral("free"));

    // The same commands remotely and locally put the same characters on the bench's bus.
    const QString image = writeImage(files, 300);
    // The order matters: the download needs the module unlocked, and the frame of start, coming
    // last, marks the end of the trace. From $100, 300 bytes reach $22B, so the addresses cross a
    // 256-byte boundary.
    const QStringList commands[] = {
        {QStringLiteral("vars"), QStringLiteral("--json")},
        {QStringLiteral("unlock")},
        {QStringLiteral("download"), image, QStringLiteral("--verify"), QStringLiteral("--start-address"),
         QStringLiteral("$100")},
        {QStringLiteral("start")},
    };
    QString remoteRun;
    for (const QStringList& command : commands) {
        const cli_test::Result result =
            runVarnek(QStringList{QStringLiteral("--remote"), QStringLiteral("bench"),
                                  QStringLiteral("--adapter"), QStringLiteral("bench:VSIM0001")} +
                      command);
        QVERIFY2(result.status == 0, qPrintable(command.join(u' ') + QLatin1Char('\n') + result.err));
        if (command.first() == QLatin1String("download"))
            QVERIFY(result.out.contains(QLatin1String("verified")));
    }
    // The simulator writes the trace on its own, so it may lag behind the command's exit; wait for
    // the start frame before reading the whole.
    QTRY_VERIFY_WITH_TIMEOUT(HostCharacters(trace).endsWith(QLatin1String("01M 00 00 00 00")), 5000);
    remoteRun = HostCharacters(trace);
    // Without this the wait after the local run would be met at once by the remote run's start
    // frame, and the comparison would see both runs' characters.
    QCOMPARE(clearFile(trace), QFile::NoError);
    QString localRun;
    bench.OnBench([&] {
        for (const QStringList& command : commands) {
            const cli_test::Result result = runVarnek(command);
            // Only a warning, since the test macros return without a value and this lambda returns
            // an int. A failed command still shows, as a missing start frame or a differing trace.
            if (result.status != 0) qWarning() << command << result.err;
        }
        return 0;
    });
    QTRY_VERIFY_WITH_TIMEOUT(HostCharacters(trace).endsWith(QLatin1String("01M 00 00 00 00")), 5000);
    localRun = HostCharacters(trace);
    // Each character takes at least three places in the text, two digits and a blank, so 300 image
    // bytes need more than 900. This keeps two nearly empty traces from passing as equal.
    QVERIFY(remoteRun.size() > 300 * 3);
    QCOMPARE(remoteRun, localRun);
}

void CliRemoteTest::unreachableHostEndsWithStatusThree_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList{QStringLiteral("--remote"), QStringLiteral("nohost"),
                                         QStringLiteral("list")};
    QTest::newRow("a command on its adapter")
        << QStringList{QStringLiteral("--remote"), QStringLiteral("nohost"), QStringLiteral("--adapter"),
                       QStringLiteral("nohost:VSIM0001"), QStringLiteral("vars")};
}

void CliRemoteTest::unreachableHostEndsWithStatusThree() {
    QFETCH(QStringList, arguments);
    remote_test::Bench bench(QStringLiteral(VARNEK_PROGRAM_PATH));
    const cli_test::Result result = runVarnek(arguments);
    QCOMPARE(result.status, int(Status::NoAdapter));
    QVERIFY2(
        result.err.contains(QLatin1String(
            "varnek: remote host nohost: ssh: Could not resolve hostname nohost: Name or service not known")),
        qPrintable(result.err));
}

void CliRemoteTest::hostsThatCouldBeOptionsAreRefused_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("environment");
    QTest::newRow("an option of ssh")
        << QStringList{QStringLiteral("--remote"), QStringLiteral("-oProxyCommand=x"), QStringLiteral("list")}
        << QByteArray();
    // Joined with = so that the odd value, here and in the empty row, stays in one argument with
    // its option.
    QTest::newRow("a blank inside") << QStringList{QStringLiteral("--remote=a b"), QStringLiteral("list")}
                                    << QByteArray();
    QTest::newRow("empty") << QStringList{QStringLiteral("--remote="), QStringLiteral("list")}
                           << QByteArray();
    // The first host is acceptable, yet the bad second one must refuse the whole command before
    // any ssh runs for bench.
    QTest::newRow("an option in VARNEK_REMOTE")
        << QStringList{QStringLiteral("list")} << QByteArray("bench,-oProxyCommand=x");
}

void CliRemoteTest::hostsThatCouldBeOptionsAreRefused() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, environment);
    // An ssh that would run at all would leave its mark: none must run.
    QTemporaryDir dir;
    const QString mark = dir.filePath(QStringLiteral("ran"));
    QFile script(dir.filePath(QStringLiteral("ssh")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\ntouch '" + mark.toLocal8Bit() + "'\n");
    // Closing flushes the text, and Linux will not execute a file still open for writing.
    script.close();
    // Without the execute bit the script could never run, and a missing mark would prove nothing.
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("VARNEK_SSH", script.fileName().toLocal8Bit());
    if (!environment.isEmpty()) qputenv("VARNEK_REMOTE", environment);
    const cli_test::Result result = runVarnek(arguments);
    qunsetenv("VARNEK_SSH");
    QCOMPARE(result.status, int(Status::Usage));
    QVERIFY2(result.err.contains(QLatin1String("is not a host to reach through ssh")),
             qPrintable(result.err));
    QVERIFY(!QFile::exists(mark));
}

QTEST_MAIN(CliRemoteTest)
#include "tst_cli_remote.moc"
