// `varnek --remote` through a real OpenSSH server on 127.0.0.1 (a child of the test, with its own
// host key, configuration and authorized key) and the real ssh client, strict about the host key:
// the bench's `varnek bridge` runs in the server's session with a simulator in the bench's own
// runtime folder. The bench's adapter is listed as 127.0.0.1:VSIM0001, its variables read and an
// image downloaded and verified through it, each a `varnek` of its own as from a shell. Skipped
// only where OpenSSH is not installed.
#include "testing/OpenSshServer.h"
#include "testing/RemoteBench.h"
#include "testing/SimulatorProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>

using protocol_test::Simulator;

namespace {

struct Result {
    int status = -1;
    QString out;
    QString err;
};

// `varnek` as a process of its own, as a user runs one command after another from a shell (spawned,
// as the simulator is, so that the thread sanitizer need not follow a fork).
Result runVarnek(const QStringList& arguments, const QTemporaryDir& files) {
    std::vector<std::string> words{VARNEK_PROGRAM_PATH};
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out = files.filePath(QStringLiteral("out")).toStdString();
    const std::string err = files.filePath(QStringLiteral("err")).toStdString();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = -1;
    Result result;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile outFile(QString::fromStdString(out)), errFile(QString::fromStdString(err));
    if (outFile.open(QIODevice::ReadOnly)) result.out = QString::fromUtf8(outFile.readAll());
    if (errFile.open(QIODevice::ReadOnly)) result.err = QString::fromUtf8(errFile.readAll());
    return result;
}

} // namespace

class CliRemoteOpenSshTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void commandsThroughTheServer_data();
    void commandsThroughTheServer();

private:
    std::unique_ptr<QTemporaryDir> desk_;
    std::unique_ptr<remote_test::Bench> bench_;
    std::unique_ptr<remote_test::OpenSshServer> server_;
    std::unique_ptr<Simulator> simulator_;
    QTemporaryDir files_;
};

void CliRemoteOpenSshTest::initTestCase() {
    if (const QString missing = remote_test::OpenSshServer::Missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    qunsetenv("VARNEK_REMOTE");
    // The desk's runtime folder of its own: the shared connection's socket is made there.
    desk_ = std::make_unique<QTemporaryDir>();
    ::chmod(desk_->path().toLocal8Bit().constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", desk_->path().toLocal8Bit());
    // The session runs the program's own `varnek bridge`, by its path.
    bench_ = std::make_unique<remote_test::Bench>(QStringLiteral(VARNEK_PROGRAM_PATH));
    server_ = std::make_unique<remote_test::OpenSshServer>(bench_->Folder());
    QVERIFY2(server_->Problem().isEmpty(), qPrintable(server_->Problem()));
    qputenv("VARNEK_SSH", server_->SshProgram().toLocal8Bit());
    simulator_ = bench_->OnBench(
        [] { return std::make_unique<Simulator>(QStringList{QStringLiteral("--no-timing")}); });
    QVERIFY2(simulator_->Ready(), simulator_->Errors().constData());

    const Result listed = runVarnek({QStringLiteral("--remote"), QStringLiteral("127.0.0.1"),
                                     QStringLiteral("list"), QStringLiteral("--serials")},
                                    files_);
    QVERIFY2(listed.status == 0,
             qPrintable(listed.err + QLatin1Char('\n') + QString::fromLocal8Bit(server_->Log())));
    QCOMPARE(listed.out, QStringLiteral("127.0.0.1:VSIM0001\n"));
    // A download needs the module unlocked.
    const Result unlocked =
        runVarnek({QStringLiteral("--remote"), QStringLiteral("127.0.0.1"), QStringLiteral("--adapter"),
                   QStringLiteral("127.0.0.1:VSIM0001"), QStringLiteral("unlock")},
                  files_);
    QVERIFY2(unlocked.status == 0, qPrintable(unlocked.err));
}

void CliRemoteOpenSshTest::cleanupTestCase() {
    simulator_.reset();
    server_.reset();
    bench_.reset();
}

void CliRemoteOpenSshTest::commandsThroughTheServer_data() {
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("field");
    QTest::newRow("vars --json") << QStringList{QStringLiteral("vars"), QStringLiteral("--json")}
                                 << QString();
    QTest::newRow("download --verify")
        << QStringList{QStringLiteral("download"),        QStringLiteral("IMAGE"), QStringLiteral("--verify"),
                       QStringLiteral("--start-address"), QStringLiteral("$100"),  QStringLiteral("--json")}
        << QStringLiteral("verify_bytes_per_second");
}

void CliRemoteOpenSshTest::commandsThroughTheServer() {
    QFETCH(QStringList, command);
    QFETCH(QString, field);
    QByteArray image(1024, Qt::Uninitialized);
    for (int i = 0; i < image.size(); ++i)
        image[i] = char(i * 53 + 7);
    QFile file(files_.filePath(QStringLiteral("image.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    file.close();
    command.replaceInStrings(QStringLiteral("IMAGE"), file.fileName());

    const Result result =
        runVarnek(QStringList{QStringLiteral("--remote"), QStringLiteral("127.0.0.1"),
                              QStringLiteral("--adapter"), QStringLiteral("127.0.0.1:VSIM0001")} +
                      command,
                  files_);
    QVERIFY2(result.status == 0,
             qPrintable(result.err + QLatin1Char('\n') + QString::fromLocal8Bit(server_->Log())));
    const QJsonObject answer = QJsonDocument::fromJson(result.out.toUtf8()).object();
    QVERIFY2(!answer.isEmpty(), qPrintable(result.out));
    if (!field.isEmpty()) QVERIFY2(answer.value(field).toDouble() > 0, qPrintable(result.out));
}

QTEST_MAIN(CliRemoteOpenSshTest)
#include "tst_cli_remote_openssh.moc"
