// The command lines of varnek-remote and varnek-sim as a user meets them: --help and
// --version print to standard output and end with status 0, before any window or display
// is needed; an option or argument not understood prints the usage to standard error and
// ends with status 2; Qt's own options are left to Qt.
#include <QProcess>
#include <QtTest>

class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void withoutDisplay_data();
    void withoutDisplay();
};

void CommandLineTest::answers_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("output"); // texts standard output contains; none: it is empty
    QTest::addColumn<QStringList>("error");  // the same for standard error
    const QString remote = QStringLiteral(VARNEK_REMOTE_PATH);
    const QString sim = QStringLiteral(VARNEK_SIM_PATH);
    const QString remoteVersion = QStringLiteral("varnek-remote " VARNEK_VERSION "\n");

    QTest::newRow("version") << remote << QStringList{"--version"} << 0 << QStringList{remoteVersion}
                             << QStringList{};
    QTest::newRow("help") << remote << QStringList{"--help"} << 0
                          << QStringList{"Usage: varnek-remote [options]", "--help", "--version",
                                         "--list-adapters", "varnek-sim"}
                          << QStringList{};
    QTest::newRow("unknown option") << remote << QStringList{"--frobnicate"} << 2 << QStringList{}
                                    << QStringList{"Unknown option 'frobnicate'", "Usage: varnek-remote",
                                                   "--version"};
    QTest::newRow("unknown short option")
        << remote << QStringList{"-x"} << 2 << QStringList{} << QStringList{"Unknown option 'x'", "Usage: "};
    QTest::newRow("stray argument") << remote << QStringList{"module.bin"} << 2 << QStringList{}
                                    << QStringList{"Unexpected argument 'module.bin'", "Usage: "};
    QTest::newRow("Qt's own option") << remote << QStringList{"-platform", "offscreen", "--version"} << 0
                                     << QStringList{remoteVersion} << QStringList{};
    // The test's own adapter folder is empty and the machine has no USB bus.
    QTest::newRow("adapter list, none attached")
        << remote << QStringList{"--list-adapters"} << 0
        << QStringList{"backend", "serial number", "(no adapters found)"} << QStringList{};
    // Remote hosts: one that ssh would take for an option never reaches it; one that cannot be
    // reached is named with ssh's words (the stand-in's) and ends the listing with status 3.
    QTest::newRow("remote host that is an option")
        << remote << QStringList{"--remote=-oProxyCommand=x", "--list-adapters"} << 2 << QStringList{}
        << QStringList{"'-oProxyCommand=x' is not a host to reach through ssh"};
    QTest::newRow("adapter list, remote host unreachable")
        << remote << QStringList{"--remote", "nohost", "--list-adapters"} << 3
        << QStringList{"(no adapters found)"}
        << QStringList{"varnek-remote: remote host nohost: ssh: Could not resolve hostname nohost"};
    QTest::newRow("simulator version")
        << sim << QStringList{"--version"} << 0
        << QStringList{QStringLiteral("varnek-sim " VARNEK_VERSION "\n")} << QStringList{};
    QTest::newRow("simulator unknown option") << sim << QStringList{"--frobnicate"} << 2 << QStringList{}
                                              << QStringList{"--frobnicate", "--version"};
}

void CommandLineTest::answers() {
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QStringList, output);
    QFETCH(QStringList, error);

    QProcess process;
    // No display at all: answering the command line must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("VARNEK_SSH"), QStringLiteral(VARNEK_SSH_STAND_IN_PATH));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);

    const auto check = [](const QString& text, const QStringList& expected) {
        if (expected.isEmpty()) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            return;
        }
        for (const QString& part : expected)
            QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" not in:\n") + text));
    };
    check(QString::fromLocal8Bit(process.readAllStandardOutput()), output);
    check(QString::fromLocal8Bit(process.readAllStandardError()), error);
}

// The window without a display to show on: a plain message and status 1, not Qt's abort.
void CommandLineTest::withoutDisplay_data() {
    QTest::addColumn<QStringList>("environment"); // NAME=VALUE set for the run; the rest as the test's
    QTest::newRow("none named") << QStringList{};
    QTest::newRow("one that cannot be reached") << QStringList{"DISPLAY=:97", "QT_QPA_PLATFORM=xcb"};
}

void CommandLineTest::withoutDisplay() {
    QFETCH(QStringList, environment);
    QProcess process;
    QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        variables.remove(QString::fromLatin1(name));
    for (const QString& variable : environment)
        variables.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    process.setProcessEnvironment(variables);
    process.start(QStringLiteral(VARNEK_REMOTE_PATH), QStringList{});
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    const QString error = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY2(error.contains(QLatin1String("varnek-remote: no display found")), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("varnek, the command-line program, works without one")),
             qPrintable(error));
    QVERIFY2(!error.contains(QLatin1String("Reinstalling")), qPrintable(error));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
