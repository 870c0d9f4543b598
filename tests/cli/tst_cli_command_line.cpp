// The command line of `varnek` without a module: what it accepts, the usage errors (exit
// status 2, before any adapter is looked for), help and version, and no adapter (exit status 3).
#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/ImageFile.h"
#include "cli/ModuleLink.h"
#include "cli/ModuleOutcomes.h"
#include "cli/Progress.h"
#include "cli/Session.h"
#include "tst_cli_support.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>
#include <fcntl.h>
#include <unistd.h>

using cli_test::runVarnek;
using cli_test::words;

// Checks the command-line program piece by piece and as a whole. Some tests call the parser, the
// image reader, the progress display or the tally of module outcomes directly; others run the
// program through runVarnek and compare its status, standard output and standard error. Most come
// as a pair: the slot ending in _data fills a table, and Qt Test then runs its partner once per
// row, where QFETCH takes the columns by name. Rows share no state, as each run builds its own
// arguments, files and streams. Expected messages are mostly fragments searched for in the real
// text, so wording around them may change freely.
class CliCommandLineTest : public QObject {
    Q_OBJECT
private slots:
    // Hexadecimal may be written with $, x or 0x in front, so $10, x10 and 0x10 all give 16, while
    // a bare 16 is decimal. A row without --interval expects the default of 100 ms.
    void numbersAsTheWindowReadsThem_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("address");
        QTest::addColumn<int>("intervalMs");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("decimal") << "-a 16 poll" << 16 << 100 << false;
        QTest::newRow("dollar") << "--address $10 poll --interval 10ms" << 16 << 10 << false;
        QTest::newRow("x") << "--address=x10 poll --interval 2s" << 16 << 2000 << false;
        // Options may stand after the command, and an interval without a unit counts in
        // milliseconds: 250 stays 250, where the 2s of the row above becomes 2000.
        QTest::newRow("0x, after the command") << "poll -a 0xFF --interval=250" << 255 << 250 << false;
        QTest::newRow("leading zeros") << "-a 007 vars" << 7 << 100 << false;
        QTest::newRow("value joined to a short option") << "-a16 poll" << 16 << 100 << false;
        QTest::newRow("short options joined") << "-qa 0x10 vars" << 16 << 100 << true;
        // One dash opens a group read letter by letter: q takes no value, and a takes the rest of
        // the word, $10, as its address 16.
        QTest::newRow("short options joined with a value") << "poll -qa$10" << 16 << 100 << true;
    }
    // Calls the parser alone, so no adapter or module is involved. A parser that refuses one of
    // these rows throws, which fails the test.
    void numbersAsTheWindowReadsThem() {
        QFETCH(QString, arguments);
        // The program's own name goes first, as in the arguments a process receives; without it
        // the first real argument would stand in that place.
        const varnek::cli::Invocation invocation =
            varnek::cli::parseCommandLine(QStringList{QStringLiteral("varnek")} + words(arguments));
        QFETCH(int, address);
        // QCOMPARE wants the same type on both sides, hence the cast to the table's int.
        QCOMPARE(int(invocation.moduleAddress), address);
        QFETCH(int, intervalMs);
        QCOMPARE(invocation.intervalMs, intervalMs);
        QFETCH(bool, quiet);
        QCOMPARE(invocation.quiet, quiet);
    }

    // Each row breaks one rule, and its message must name the offending text or the limit it
    // passed. Numeric limits are tried just outside: 256 for an address, 600001 and 0 for the
    // timeout, 65536 for a program address.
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
        // The -1 after -a has to be read as the value of -a and refused for its range, not taken
        // for another option.
        QTest::newRow("negative address") << "-a -1 start"
                                          << "-1 is out of range";
        // Cut to eight bits this value would be 255, a valid address. The range must therefore be
        // checked on the full number, and the message repeats it as it was typed.
        QTest::newRow("32-bit pattern for an address") << "-a 0xFFFFFFFF start"
                                                       << "--address: 0xFFFFFFFF is out of range (0 to 255)";
        // The q of the group is known, so the message names only the letter that is not, as an
        // option of its own.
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
        // The allowed count depends on the start address: memory ends at 0xFFFF (65535), so from
        // there 65536 - 65535 = 1 byte is left and the range shrinks to 1 to 1.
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
        // The file is opened before the adapter is looked for, so a wrong path ends with the usage
        // status whether or not an adapter is attached.
        QTest::newRow("download of a missing file") << "download /nonexistent/image.bin"
                                                    << "cannot read";
        QTest::newRow("help of no command") << "help jump"
                                            << "unknown command jump";
        // Before any adapter is looked for, and naming the commands that take a list.
        QTest::newRow("list of addresses for a one-module command")
            << "-a 1,5 start"
            << "start talks to one module: give -a a single address (only vars and poll take a list)";
        // The file does not exist either, yet the message is about the addresses: the check for a
        // single module has to come before the image is read.
        QTest::newRow("range of addresses for a download") << "-a 1-2 download /nonexistent/image.bin"
                                                           << "download talks to one module";
    }

    // -a as a list of addresses and ranges, each address once in the order written; what it
    // refuses, with the message that says what is wrong.
    void addressLists_data() {
        // Exactly one of the last two columns is filled in a row: the addresses in the order the
        // parser must give them, or part of the message it must refuse with.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("addresses"); // empty: refused
        QTest::addColumn<QString>("message");
        QTest::newRow("one address") << "5"
                                     << "5"
                                     << "";
        QTest::newRow("list") << "1,5,9"
                              << "1 5 9"
                              << "";
        QTest::newRow("order as written") << "9,1,5"
                                          << "9 1 5"
                                          << "";
        QTest::newRow("range") << "1-4"
                               << "1 2 3 4"
                               << "";
        QTest::newRow("range of one") << "7-7"
                                      << "7"
                                      << "";
        QTest::newRow("hexadecimal range") << "0x10-0x13"
                                           << "16 17 18 19"
                                           << "";
        // Every notation may be mixed in one list, also at both ends of a range: $fe-$ff gives 254
        // and 255, x10 gives 16, and nothing is sorted, so 0 comes after 255.
        QTest::newRow("mixed") << "$fe-$ff,0,x10,3-4"
                               << "254 255 0 16 3 4"
                               << "";
        QTest::newRow("both ends of the bus") << "0-2,253-255"
                                              << "0 1 2 253 254 255"
                                              << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "--address: '' has an empty item";
        QTest::newRow("empty item") << "1,,5"
                                    << ""
                                    << "--address: '1,,5' has an empty item; write addresses and ranges";
        QTest::newRow("trailing comma") << "1,5,"
                                        << ""
                                        << "has an empty item";
        QTest::newRow("range without an end") << "5-"
                                              << ""
                                              << "--address: the range '5-' has no end";
        // A leading minus makes a negative number, not a range with its start left out, so this is
        // refused for its range.
        QTest::newRow("range without a start") << "-5"
                                               << ""
                                               << "--address: -5 is out of range (0 to 255)";
        QTest::newRow("reversed range") << "9-5"
                                        << ""
                                        << "--address: the range '9-5' runs backwards; write it as 5-9";
        QTest::newRow("address above 255") << "1,256"
                                           << ""
                                           << "--address: 256 is out of range (0 to 255)";
        // Both ends are checked against 255, and the message names the one that fails, as it was
        // typed: 0x100 is 256.
        QTest::newRow("range beyond 255") << "250-0x100"
                                          << ""
                                          << "--address: 0x100 is out of range (0 to 255)";
        QTest::newRow("letters") << "1,five"
                                 << ""
                                 << "--address: 'five' is not a number";
        QTest::newRow("address twice") << "1,5,1"
                                       << ""
                                       << "--address: address 1 is given twice in '1,5,1'";
        // Duplicates are looked for after the ranges are spread out: 1-5 already holds 4, the
        // first address of 4-9, so 4 is the one reported.
        QTest::newRow("ranges that overlap") << "1-5,4-9"
                                             << ""
                                             << "address 4 is given twice";
    }
    // Takes one of two paths, chosen by whether the row has a message: a refusal that must be
    // thrown, or a list that must match.
    void addressLists() {
        QFETCH(QString, text);
        QFETCH(QString, addresses);
        QFETCH(QString, message);
        // The arguments are put together as a list and not split from one string, so that the
        // empty text of the "empty" row still reaches the parser as the value of -a.
        const QStringList arguments{QStringLiteral("varnek"), QStringLiteral("-a"), text,
                                    QStringLiteral("poll")};
        if (!message.isEmpty()) {
            try {
                varnek::cli::parseCommandLine(arguments);
                // Reached only when the parser threw nothing, which for a row with a message is
                // the failure.
                QFAIL("the list was taken");
            } catch (const varnek::cli::Failure& failure) {
                QCOMPARE(failure.status(), varnek::cli::ExitStatus::Usage);
                QVERIFY2(failure.message().contains(message), qPrintable(failure.message()));
            }
            return;
        }
        const varnek::cli::Invocation invocation = varnek::cli::parseCommandLine(arguments);
        // The addresses are joined into one text, so a single comparison covers their number,
        // their values and their order.
        QStringList parsed;
        for (const std::uint8_t address : invocation.moduleAddresses)
            parsed.append(QString::number(address));
        QCOMPARE(parsed.join(QLatin1Char(' ')), addresses);
        // The commands of one module take the first, which a single address is.
        QCOMPARE(int(invocation.moduleAddress), int(invocation.moduleAddresses.front()));
    }
    // Runs each wrong command line twice, plain and with --json. Both runs must end with the same
    // status, and the same message must be found on standard error and in the JSON object.
    void usageErrors() {
        QFETCH(QString, arguments);
        const cli_test::Result result = runVarnek(words(arguments));
        QCOMPARE(result.status, int(varnek::cli::ExitStatus::Usage));
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QVERIFY(result.err.startsWith(QLatin1String("varnek: ")));
        // With --json, standard output tells the same as one object, for a script.
        const cli_test::Result json = runVarnek(QStringList{QStringLiteral("--json")} + words(arguments));
        QCOMPARE(json.status, int(varnek::cli::ExitStatus::Usage));
        const QJsonObject failure = cli_test::jsonObject(json.out);
        // A status that is missing or not a number reads as -1, which no exit status here equals,
        // so a faulty object cannot pass.
        QCOMPARE(failure.value(QLatin1String("status")).toInt(-1), int(varnek::cli::ExitStatus::Usage));
        QVERIFY2(failure.value(QLatin1String("error")).toString().contains(message), qPrintable(json.out));
    }

    // What a download takes as its image: a regular file or a pipe, not empty, and no longer than
    // the program memory unless a wrap is asked for; a device that never ends is refused unread.
    void readingTheImage_data() {
        // The size counts only for "file" and "pipe"; a path is handed over as it stands. The
        // limit is tried at both sides, 65536 bytes taken and 65537 refused.
        QTest::addColumn<QString>("source"); // "file", "pipe", or a path
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("allowWrap");
        QTest::addColumn<QString>("refusal"); // empty: read whole
        QTest::newRow("one byte") << "file" << 1 << false << "";
        QTest::newRow("the whole memory") << "file" << 65536 << false << "";
        QTest::newRow("one byte past the memory")
            << "file" << 65537 << false << "longer than the 65536 bytes";
        QTest::newRow("70 KiB") << "file" << 70 * 1024 << false << "give --allow-wrap";
        QTest::newRow("70 KiB, wrap allowed") << "file" << 70 * 1024 << true << "";
        QTest::newRow("empty file") << "file" << 0 << false << "is empty";
        QTest::newRow("pipe") << "pipe" << 1000 << false << "";
        QTest::newRow("pipe past the memory") << "pipe" << 70 * 1024 << false << "give --allow-wrap";
        QTest::newRow("empty pipe") << "pipe" << 0 << false << "is empty";
        // With the wrap allowed no length limit applies, so only a look at what kind of file this
        // is can refuse it before reading starts.
        QTest::newRow("endless device") << "/dev/zero" << 0 << true << "it is a device";
        QTest::newRow("folder") << "/" << 0 << false << "it is a folder";
        QTest::newRow("missing file") << "/nonexistent/image.bin" << 0 << false << "cannot read";
    }
    // Prepares the source the row names, reads it with readProgramImage and expects either the
    // same bytes back or a usage failure that gives the reason.
    void readingTheImage() {
        QFETCH(QString, source);
        QFETCH(int, size);
        QFETCH(bool, allowWrap);
        QFETCH(QString, refusal);
        QByteArray image(size, Qt::Uninitialized);
        // The second term shifts the pattern, so that it does not simply repeat every 256 bytes:
        // byte 0 is 0, while byte 256 is 1792 + 1 = 1793, stored as 1. A block lost, doubled or
        // moved then shows in the comparison.
        for (int i = 0; i < size; ++i)
            image[i] = char(i * 7 + i / 251);
        QTemporaryDir dir;
        QString path = source;
        // The value -1 marks a pipe that was never made; the close at the end of the test goes by
        // it.
        int pipe[2] = {-1, -1};
        if (source == QLatin1String("file")) {
            // The file object ends with this block, which closes it and writes out what it still
            // buffers, before the image is read back by its path.
            QFile file(dir.filePath(QStringLiteral("image.bin")));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(image) == size);
            path = file.fileName();
        } else if (source == QLatin1String("pipe")) {
            // A pipe whose writer has gone, as a shell's process substitution leaves it.
            QVERIFY(::pipe2(pipe, O_CLOEXEC) == 0);
            // A Linux pipe normally holds 64 KiB. The 70 KiB row writes 71680 bytes before anybody
            // reads, so with the normal size the write below would block for good.
            QVERIFY(::fcntl(pipe[1], F_SETPIPE_SZ, 128 * 1024) >= 128 * 1024);
            QCOMPARE(::write(pipe[1], image.constData(), std::size_t(size)), ssize_t(size));
            ::close(pipe[1]);
            // The path names the reading end within this same process. The writing end must be
            // closed by now: while it stays open, a reader that has taken all the bytes waits for
            // more and never meets the end.
            path = QStringLiteral("/dev/fd/%1").arg(pipe[0]);
        }
        bool asked = false;
        try {
            const QByteArray read =
                varnek::cli::readProgramImage(path, allowWrap, [&asked] { return asked = true, false; });
            // A row that names a refusal must not get here with an image in hand.
            QVERIFY2(refusal.isEmpty(), "read, though it should have been refused");
            QCOMPARE(read, image);
        } catch (const varnek::cli::Failure& failure) {
            QVERIFY2(!refusal.isEmpty(), qPrintable(failure.message()));
            QCOMPARE(failure.status(), varnek::cli::ExitStatus::Usage);
            QVERIFY2(failure.message().contains(refusal), qPrintable(failure.message()));
        }
        if (pipe[0] >= 0) ::close(pipe[0]);
    }

    // Only once the command line is read whole does the program look for the adapter. IMAGE
    // stands for a file of one byte, EMPTY for an empty one.
    void noAdapter_data() {
        // Status 3 means the command line and the image were accepted and the search for an
        // adapter then found none; status 2 means the run stopped before that search.
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("default adapter") << "start" << 3 << "no adapter described \"Varnek RS485\"";
        QTest::newRow("named adapter") << "--adapter X1 vars" << 3 << "no adapter with the serial number X1";
        QTest::newRow("download") << "download IMAGE --verify" << 3 << "no adapter described";
        // A zero-byte build output must stop a bench script, adapter or not.
        QTest::newRow("download of an empty file") << "download EMPTY --verify" << 2 << "is empty";
    }
    void noAdapter() {
        QTemporaryDir dir;
        QFile image(dir.filePath(QStringLiteral("image.bin")));
        QVERIFY(image.open(QIODevice::WriteOnly) && image.write("\x5A", 1) == 1);
        // Closing writes the byte out; until then the program could find the file empty and refuse
        // it with status 2.
        image.close();
        QFile empty(dir.filePath(QStringLiteral("empty.bin")));
        // Opening for writing is enough to create the file, with a length of 0.
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFETCH(QString, arguments);
        QStringList argumentList = words(arguments);
        // The names are put in after the split into words, so a temporary folder with a blank in
        // its path still gives one argument.
        argumentList.replaceInStrings(QStringLiteral("IMAGE"), image.fileName());
        argumentList.replaceInStrings(QStringLiteral("EMPTY"), empty.fileName());
        const cli_test::Result result = runVarnek(argumentList);
        QFETCH(QString, message);
        QVERIFY2(result.err.contains(message), qPrintable(result.err));
        QFETCH(int, status);
        QCOMPARE(result.status, status);
        QVERIFY(result.out.isEmpty());

        // The same run with --json: status and message must stay the same, but standard output now
        // holds the failure as one object.
        const cli_test::Result json = runVarnek(QStringList{QStringLiteral("--json")} + argumentList);
        QCOMPARE(json.status, status);
        const QJsonObject failure = cli_test::jsonObject(json.out);
        QCOMPARE(failure.value(QLatin1String("status")).toInt(-1), status);
        QVERIFY2(failure.value(QLatin1String("error")).toString().contains(message), qPrintable(json.out));
        QVERIFY(!failure.value(QLatin1String("command")).toString().isEmpty());
        // The command reported must be one of the words given, such as start or download. The
        // check above it makes sure the field is there at all.
        QVERIFY(argumentList.contains(failure.value(QLatin1String("command")).toString()));
        // None of the rows gives -a, so the object must report the default address, 1; a missing
        // field would read as -1.
        QCOMPARE(failure.value(QLatin1String("address")).toInt(-1), 1);
    }

    // Standard output that cannot take what is written is a failure, not a success with the
    // output lost.
    void unwritableStandardOutput() {
        // On Linux this device opens like a file but fails every write as if the disk were full.
        QFile full(QStringLiteral("/dev/full"));
        if (!full.open(QIODevice::WriteOnly)) QSKIP("no /dev/full on this system");
        QTextStream out(&full);
        QString errors;
        QTextStream err(&errors);
        varnek::cli::Console console{out, err, false, false};
        varnek::cli::Program program(console);
        // Help is a request that otherwise ends with status 0, so the status below can only come
        // from the failed output.
        const int status = program.run({QStringLiteral("varnek"), QStringLiteral("--help")});
        err.flush();
        QCOMPARE(status, int(varnek::cli::ExitStatus::Usage));
        QVERIFY2(errors.contains(QLatin1String("cannot write to standard output")), qPrintable(errors));
    }

    // A bar redrawn in place on a terminal; a plain line at every tenth elsewhere; nothing when quiet.
    void progress_data() {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("expected");
        // Half of the 100 bytes fills half of a bar 30 characters wide: 15 marks and 15 blanks.
        QTest::newRow("terminal") << true << false << "50"
                                  << "\rdownload [###############               ] 50/100 bytes  ";
        // The percentage is rounded down to a tenth, and a tenth is told once: 45 prints as 40 %,
        // 50 as 50 %, and 51 prints nothing because it is still in the same tenth.
        QTest::newRow("pipe") << false << false << "45 50 51"
                              << "download: 45 of 100 bytes (40 %)\ndownload: 50 of 100 bytes (50 %)\n";
        QTest::newRow("quiet") << true << true << "45 50"
                               << "";
        QTest::newRow("quiet pipe") << false << true << "45 50"
                                    << "";
    }
    // Feeds the steps to a display with a total of 100 and collects what it writes in a string, so
    // no real terminal is needed.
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
        // Plain lines and quiet runs are compared whole. The bar also shows a rate and the time
        // left, which depend on the clock, so for it only the start, the units and the end are
        // checked.
        if (!terminal || quiet) {
            QCOMPARE(text, expected);
            return;
        }
        QVERIFY2(text.startsWith(expected), qPrintable(text));
        QVERIFY(text.contains(QLatin1String(" B/s  ")) && text.contains(QLatin1String(" left")));
        // The bar is redrawn on one line, so finish must end that line, also at 50 of 100, or the
        // next message would be written onto the bar.
        QVERIFY(text.endsWith(QLatin1Char('\n')));
    }

    void helpAndVersion() {
        const cli_test::Result help = runVarnek({QStringLiteral("--help")});
        QCOMPARE(help.status, 0);
        // Goes through the program's own table, so a command added there must show up in the help
        // too. The blank after the name keeps a longer name that begins alike from passing for it.
        for (const varnek::cli::CommandRow& command : varnek::cli::commandTable())
            QVERIFY2(help.out.contains(QStringLiteral("  %1 ").arg(QLatin1String(command.name))),
                     command.name);
        QVERIFY(help.out.contains(QLatin1String("--at89lp4052")));
        QVERIFY2(help.out.contains(
                     QLatin1String("--timeout MS         how long to wait for a reply, 1 to 600000")),
                 qPrintable(help.out));

        const cli_test::Result download = runVarnek({QStringLiteral("help"), QStringLiteral("download")});
        QCOMPARE(download.status, 0);
        QVERIFY(download.out.startsWith(QLatin1String("Usage: varnek [options] download FILE")));
        // Both ways of asking for a command's help must give the same text, to the letter.
        QCOMPARE(runVarnek({QStringLiteral("poll"), QStringLiteral("--help")}).out,
                 runVarnek({QStringLiteral("help"), QStringLiteral("poll")}).out);

        const cli_test::Result version = runVarnek({QStringLiteral("--version")});
        QCOMPARE(version.status, 0);
        // Only the form is checked, two numbers with a dot between them, so a new version does not
        // break the test.
        QVERIFY(QRegularExpression(QStringLiteral("^varnek \\d+\\.\\d+")).match(version.out).hasMatch());
    }

    // What vars and poll tell of several modules: a module's change of state once on standard
    // error (not at every request), and the exit status: a module that never answered first,
    // then the last failure. Outcomes are "5+" (answered), "5-" (no answer), "5r" (refused).
    void moduleOutcomes_data() {
        // Status 4 stands for no answer and 1 for a refusal. A module without an outcome, as
        // module 5 in the "refuses" row, does not count as silent, or that row would end with 4.
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QString>("messages"); // what each line of standard error tells, "|" between
        QTest::addColumn<int>("status");
        QTest::newRow("all answer") << "1+ 5+ 1+ 5+"
                                    << "" << 0;
        QTest::newRow("silent throughout") << "1+ 5- 1+ 5- 1+ 5-"
                                           << "no answer from module 5" << 4;
        QTest::newRow("falls silent") << "1+ 5+ 1+ 5- 1+ 5-"
                                      << "no answer from module 5" << 4;
        // The return of module 5 is told, but its earlier silence still decides the status: the
        // last failure was a missing answer.
        QTest::newRow("answers again") << "5- 1+ 5- 5+ 5+"
                                       << "no answer from module 5|module 5 answers again" << 4;
        QTest::newRow("refuses") << "1r 1r 1r"
                                 << "module 1 answered 15" << 1;
        QTest::newRow("refuses, then falls silent") << "1r 1- 1-"
                                                    << "module 1 answered 15|no answer from module 1" << 4;
        // The last failure is the refusal, which alone would give 1. Module 5 never answered, and
        // that goes first, so the status is 4.
        QTest::newRow("never answered outweighs a later refusal")
            << "5- 1r"
            << "no answer from module 5|module 1 answered 15" << 4;
        // A refusal is an answer too, so module 5 no longer counts as never having answered, and
        // its last failure, the refusal, gives 1.
        QTest::newRow("silent, then refuses") << "5- 5r"
                                              << "no answer from module 5|module 5 answered 15" << 1;
    }
    // Plays the outcomes of a row into a tally for modules 1 and 5, then compares the lines it
    // wrote and its status.
    void moduleOutcomes() {
        QFETCH(QString, outcomes);
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        varnek::cli::Console console{outStream, errStream};
        const varnek::cli::Invocation invocation;
        // The link is there because a session needs one; the replies judged below are made by hand
        // and do not come through it.
        varnek::cli::ModuleLink link({}, [](const QString&) {});
        const varnek::cli::Session session{invocation, console, link, 100};
        varnek::cli::ModuleOutcomes tally(session, {1, 5});
        const QDateTime now = QDateTime::currentDateTime();
        for (const QString& outcome : words(outcomes)) {
            // The last character is the kind and the rest the address: "5r" gives address 5 and
            // kind r.
            const auto address = std::uint8_t(outcome.chopped(1).toInt());
            const QChar kind = outcome.back();
            if (kind == u'+') {
                tally.answered(address, now);
                continue;
            }
            // A refusal is the single byte 0x15, which the messages show in hexadecimal as 15;
            // silence is a reply with no bytes.
            const std::vector<std::uint8_t> reply =
                kind == u'r' ? std::vector<std::uint8_t>{0x15} : std::vector<std::uint8_t>{};
            try {
                // The failure comes from the real check of a reply, so the tally is tested with
                // the status and the message it would get in use.
                varnek::cli::checkReply(reply, 50, address, QStringLiteral("the snapshot request"), 100,
                                        750000);
                QFAIL("the reply was taken");
            } catch (const varnek::cli::Failure& failure) {
                tally.failed(address, failure, now);
            }
        }
        errStream.flush();
        QFETCH(QString, messages);
        const QStringList lines = err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        const QStringList expected = messages.split(QLatin1Char('|'), Qt::SkipEmptyParts);
        // The count is compared first: it catches a message told twice, and it keeps the index
        // into the expected texts within bounds.
        QCOMPARE(lines.size(), expected.size());
        for (qsizetype i = 0; i < lines.size(); ++i)
            QVERIFY2(lines[i].contains(expected[i]), qPrintable(lines[i]));
        QFETCH(int, status);
        QCOMPARE(int(tally.status()), status);
    }
};

// Runs the tests with a core application only, so no display is needed. The moc output is included
// below because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(CliCommandLineTest)
#include "tst_cli_command_line.moc"
