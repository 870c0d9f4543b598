// The command line of `varnek` without a module: what it accepts, the usage errors (exit
// status 2, before any adapter is looked for), help and version, and no adapter (exit status 3).
#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/Progress.h"
#include "tst_cli_support.h"

#include <QtTest>

using cli_test::runVarnek;
using cli_test::words;

class CliCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void numbersAsTheWindowReadsThem_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("decimal") << "-a 16 poll" << 16 << 100 << false;
        QTest::newRow("dollar") << "--address $10 poll --interval 10ms" << 16 << 10 << false;
        QTest::newRow("x") << "--address=x10 poll --interval 2s" << 16 << 2000 << false;
        QTest::newRow("0x, after the command") << "poll -a 0xFF --interval=250" << 255 << 250 << false;
        QTest::newRow("leading zeros") << "-a 007 vars" << 7 << 100 << false;
        QTest::newRow("value joined to a short option") << "-a16 poll" << 16 << 100 << false;
        QTest::newRow("short options joined") << "-qa 0x10 vars" << 16 << 100 << true;
        QTest::newRow("short options joined with a value") << "poll -qa$10" << 16 << 100 << true;
    }
    void numbersAsTheWindowReadsThem() {
        QFETCH(QString, arguments);
        const varnek::cli::Invocation invocation =
            varnek::cli::parseCommandLine(QStringList{QStringLiteral("varnek")} + words(arguments));
        QFETCH(int, address);
        QCOMPARE(int(invocation.address), address);
        QFETCH(int, intervalMs);
        QCOMPARE(invocation.intervalMs, intervalMs);
        QFETCH(bool, quiet);
        QCOMPARE(invocation.quiet, quiet);
    }

    void usageErrors_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown option") << "--frobnicate start"
                                        << "unknown option --frobnicate";
        QTest::newRow("unknown command") << "jump"
                                         << "unknown command jump";
        QTest::newRow("no command") << "-a 3"
                                    << "no command given";
        QTest::newRow("letters for a number") << "set-byte 1 abc"
                                              << "'abc' is not a number";
        QTest::newRow("letter after a number") << "-a 1x start"
                                               << "'1x' is not a number";
        QTest::newRow("address above 255") << "-a 256 start"
                                           << "256 is out of range (0 to 255)";
        QTest::newRow("negative address") << "-a -1 start"
                                          << "-1 is out of range";
        QTest::newRow("32-bit pattern for an address") << "-a 0xFFFFFFFF start"
                                                       << "--address: 0xFFFFFFFF is out of range (0 to 255)";
        QTest::newRow("unknown option joined to a known one") << "-qz start"
                                                              << "unknown option -qz";
        QTest::newRow("timeout above its limit") << "--timeout 600001 start"
                                                 << "600001 is out of range (1 to 600000)";
        QTest::newRow("serials for another command") << "vars --serials"
                                                     << "--serials does not apply to vars";
        QTest::newRow("program address above 65535") << "write-byte 65536 1"
                                                     << "65536 is out of range";
        QTest::newRow("cycle time 0") << "cycle-time 0"
                                      << "0 is out of range (1 to 255)";
        QTest::newRow("read past the memory") << "read 0xFFFF 2"
                                              << "2 is out of range (1 to 1)";
        QTest::newRow("option of another command") << "vars --csv"
                                                   << "--csv does not apply to vars";
        QTest::newRow("missing argument") << "set-bit 1"
                                          << "set-bit takes 2 argument(s)";
        QTest::newRow("one argument too many") << "start 1"
                                               << "start takes 0 argument(s)";
        QTest::newRow("option without its value") << "start --timeout"
                                                  << "--timeout needs a value";
        QTest::newRow("timeout of 0") << "start --timeout 0"
                                      << "out of range";
        QTest::newRow("interval of no time") << "poll --interval 0ms"
                                             << "is not a time";
        QTest::newRow("csv and json") << "poll --csv --json"
                                      << "exclude each other";
        QTest::newRow("scan range backwards") << "scan --from 9 --to 3"
                                              << "lies after";
        QTest::newRow("download without a file") << "download"
                                                 << "download takes one FILE";
        QTest::newRow("download of a missing file") << "download /nonexistent/image.bin"
                                                    << "cannot read";
        QTest::newRow("help of no command") << "help jump"
                                            << "unknown command jump";
    }
    void usageErrors() {
        QFETCH(QString, arguments);
        const cli_test::Result result = runVarnek(words(arguments));
        QCOMPARE(result.status, int(varnek::cli::ExitStatus::Usage));
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY(result.err.startsWith(QLatin1String("varnek: ")));
    }

    // Only once the command line is read whole does the program look for the adapter.
    void noAdapter_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("message");
        QTest::newRow("default adapter") << "start"
                                         << "no adapter described \"Varnek RS485\"";
        QTest::newRow("named adapter") << "--adapter X1 vars"
                                       << "no adapter with the serial number X1";
        QTest::newRow("download") << "download /dev/null --verify"
                                  << "is empty";
    }
    void noAdapter() {
        QFETCH(QString, arguments);
        const cli_test::Result result = runVarnek(words(arguments));
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        // An empty file needs no adapter.
        QCOMPARE(result.status, arguments.startsWith(QLatin1String("download")) ? 0 : 3);
    }

    // A bar redrawn in place on a terminal; a plain line at every tenth elsewhere; nothing when quiet.
    void progress_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected");
        QTest::newRow("terminal") << true << false << "50"
                                  << "\rdownload [###############               ] 50/100 bytes  ";
        QTest::newRow("pipe") << false << false << "45 50 51"
                              << "download: 45 of 100 bytes (40 %)\ndownload: 50 of 100 bytes (50 %)\n";
        QTest::newRow("quiet") << true << true << "45 50"
                               << "";
        QTest::newRow("quiet pipe") << false << true << "45 50"
                                    << "";
    }
    void progress() {
        QFETCH(bool, terminal);
        QFETCH(bool, quiet);
        QFETCH(QString, steps);
        QFETCH(QString, expected);
        QString text;
        QTextStream err(&text);
        varnek::cli::Progress progress(err, terminal, quiet, QStringLiteral("download"), 100);
        for (const QString& step : words(steps))
            progress.setDone(step.toInt());
        progress.finish();
        err.flush();
        if (!terminal || quiet) {
            QCOMPARE(text, expected);
            return;
        }
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        QVERIFY(text.contains(QLatin1String(" B/s  ")) && text.contains(QLatin1String(" left")));
        QVERIFY(text.endsWith(QLatin1Char('\n')));
    }

    void helpAndVersion() {
        const cli_test::Result help = runVarnek({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        for (const varnek::cli::CommandHelp& command : varnek::cli::commandHelp())
            QVERIFY2(help.out.contains(QStringLiteral("  %1 ").arg(QLatin1String(command.name))),
                     command.name);
        QVERIFY(help.out.contains(QLatin1String("--at89lp4052")));
        QVERIFY2(help.out.contains(
                     QLatin1String("--timeout MS         how long to wait for a reply, 1 to 600000")),
                 qPrintable(help.out));

        const cli_test::Result download = runVarnek({QStringLiteral("help"), QStringLiteral("download")});
        QCOMPARE(download.status, 0);
        QVERIFY(download.out.startsWith(QLatin1String("Usage: varnek [options] download FILE")));
        QCOMPARE(runVarnek({QStringLiteral("poll"), QStringLiteral("--help")}).out,
                 runVarnek({QStringLiteral("help"), QStringLiteral("poll")}).out);

        const cli_test::Result version = runVarnek({QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        QVERIFY(QRegularExpression(QStringLiteral("^varnek \\d+\\.\\d+")).match(version.out).hasMatch());
    }
};

QTEST_GUILESS_MAIN(CliCommandLineTest)
#include "tst_cli_command_line.moc"
