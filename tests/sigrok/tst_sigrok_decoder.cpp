// The protocol decoder for logic analysers, run by sigrok-cli as a user runs it: on a capture
// made by hand, on the simulator's line captures of whole sessions (every frame and reply must
// read as the simulator traced it, named from the programs' own command table), and on
// captures written with faults a real bus can show (a flipped bit, an address byte with the
// wrong ninth bit, a frame cut short).
#include "protocol/Commands.h"
#include "protocol/Snapshot.h"
#include "sim/LineCapture.h"
#include "testing/SimulatorProcess.h"
#include "tst_cli_support.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using varnek::simulator::BusCharacter;
using varnek::simulator::LineCapture;
using varnek::simulator::NinthBit;

namespace {

QString sigrokCli() {
    return QStandardPaths::findExecutable(QStringLiteral("sigrok-cli"));
}

QString hexByte(unsigned value) {
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

// One row of the decoder's annotations ("frames", "fields" or "errors"), in order, as
// sigrok-cli prints them without the decoder's name; a failure to run comes back as one
// line that no expectation matches.
QStringList decode(const QString& capture, int baud, const QString& row) {
    QProcess sigrok;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SIGROKDECODE_DIR"), QStringLiteral(VARNEK_SIGROK_DECODERS_DIR));
    sigrok.setProcessEnvironment(environment);
    sigrok.start(sigrokCli(),
                 {QStringLiteral("-I"), QStringLiteral("vcd"), QStringLiteral("-i"), capture,
                  QStringLiteral("-P"),
                  QStringLiteral("uart:tx=host_to_module:rx=module_to_host:baudrate=%1:parity=ignore,varnek")
                      .arg(baud),
                  QStringLiteral("-A"), QStringLiteral("varnek=") + row});
    if (!sigrok.waitForFinished(120000) || sigrok.exitStatus() != QProcess::NormalExit ||
        sigrok.exitCode() != 0)
        return {QStringLiteral("sigrok-cli failed: ") + QString::fromUtf8(sigrok.readAllStandardError())};
    QStringList lines;
    const QString prefix = QStringLiteral("varnek-1: ");
    for (const QString& line : QString::fromUtf8(sigrok.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(prefix)) lines.append(line.mid(prefix.size()));
    }
    return lines;
}

std::string_view commandName(unsigned code) {
    for (const varnek::CommandInfo& command : varnek::kCommandSet)
        if (command.code == code) return command.name;
    return "?";
}

// What the simulator traced, as the decoder's frames row should show it: each host frame
// ("Start to 01: 00 00 00 00") followed by the module's bytes up to the next frame ("Reply to
// Start: 06"). Also collects the command codes sent and the snapshots answered.
struct TracedSession {
    QStringList frames;
    QSet<unsigned> codes;
    QList<QList<unsigned>> snapshots;
    int replies = 0;
    int refusals = 0; // replies that begin with 15
};

TracedSession readTrace(const QString& traceFile) {
    TracedSession session;
    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly)) return session;
    QList<unsigned> frame;
    QList<unsigned> reply;
    unsigned code = 0;
    const auto closeReply = [&] {
        if (reply.isEmpty()) return;
        QStringList bytes;
        for (const unsigned byte : reply)
            bytes.append(hexByte(byte));
        session.frames.append(
            QStringLiteral("Reply to %1: %2")
                .arg(QString::fromUtf8(commandName(code).data()), bytes.join(QLatin1Char(' '))));
        if (code == varnek::Command::readVariables.code) session.snapshots.append(reply);
        ++session.replies;
        if (reply[0] == varnek::kNegativeAcknowledge) ++session.refusals;
        reply.clear();
    };
    const auto closeFrame = [&] {
        if (frame.size() < 3) return;
        code = frame[2];
        session.codes.insert(code);
        QStringList bytes;
        for (qsizetype i = 1; i < frame.size(); ++i)
            bytes.append(hexByte(frame[i]));
        session.frames.append(QStringLiteral("%1 to %2: %3")
                                  .arg(QString::fromUtf8(commandName(code).data()), hexByte(frame[0]),
                                       bytes.join(QLatin1Char(' '))));
        frame.clear();
    };
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 2) continue;
        const unsigned byte = fields[1].toUInt(nullptr, 16);
        if (fields[0] == ">") {
            if (fields.value(2) == "M") {
                closeFrame();
                closeReply();
            }
            frame.append(byte);
        } else if (fields[0] == "<") {
            closeFrame();
            reply.append(byte);
        }
    }
    closeFrame();
    closeReply();
    return session;
}

// The fields row's lines for one snapshot: the acknowledge, the seven named bytes, the 42
// variables V00 to V29 (numbered in hexadecimal, as the window heads them).
QStringList snapshotFields(const QList<unsigned>& snapshot) {
    QStringList fields;
    fields.append(snapshot[0] == varnek::kAcknowledge ? QStringLiteral("ACK (06)")
                                                      : QStringLiteral("NAK (15)"));
    for (qsizetype index = 1; index < snapshot.size(); ++index) {
        const qsizetype named = index - 1;
        const QString name =
            named < qsizetype(varnek::kSnapshotByteNames.size())
                ? QString::fromLatin1(varnek::kSnapshotByteNames[named].data(), 2)
                : QLatin1Char('V') + hexByte(unsigned(index - varnek::SnapshotIndex::firstVariable));
        fields.append(name + QStringLiteral(": ") + hexByte(snapshot[index]));
    }
    return fields;
}

// Writes a capture with the simulator's writer, in the line's own time: "01M" a host byte with
// ninth bit 1, "00" one with ninth bit 0, "<06" a byte from the module.
bool writeCapture(const QString& path, const QString& characters) {
    LineCapture capture(false, 750000, LineCapture::Clock::now());
    if (!capture.open(path.toStdString()).empty()) return false;
    const auto now = LineCapture::Clock::now();
    for (const QString& character : characters.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (character.startsWith(QLatin1Char('<'))) {
            const std::uint8_t byte = std::uint8_t(character.mid(1).toUInt(nullptr, 16));
            capture.moduleCharacters({&byte, 1}, now);
        } else {
            const NinthBit ninth = character.endsWith(QLatin1Char('M')) ? NinthBit::One : NinthBit::Zero;
            capture.hostCharacter({std::uint8_t(character.left(2).toUInt(nullptr, 16)), ninth}, now);
        }
    }
    return capture.finish().empty();
}

} // namespace

class SigrokDecoderTest : public QObject {
    Q_OBJECT
private slots:
    // The decoder's table as the build wrote it, row by row against the programs' table: a
    // row that differs, is missing or is extra fails.
    void commandTableMatchesProtocol() {
        QFile file(QStringLiteral(VARNEK_SIGROK_DECODERS_DIR "/varnek/commands.py"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QString text = QString::fromUtf8(file.readAll());
        // One row a line: "    0x00: ('Start', 0, 1),"
        static const QRegularExpression rowPattern(
            QStringLiteral(R"(^    0x([0-9A-F]{2}): \('([^']*)', (\d+), (\d+)\),$)"),
            QRegularExpression::MultilineOption);
        QStringList decoderRows;
        for (const QRegularExpressionMatch& match : rowPattern.globalMatch(text))
            decoderRows.append(match.captured(1) + QLatin1Char(' ') + match.captured(2) + QLatin1Char(' ') +
                               match.captured(3) + QLatin1Char(' ') + match.captured(4));
        QStringList programRows;
        for (const varnek::CommandInfo& command : varnek::kCommandSet)
            programRows.append(
                QStringLiteral("%1 %2 %3 %4")
                    .arg(hexByte(command.code),
                         QString::fromUtf8(command.name.data(), qsizetype(command.name.size())))
                    .arg(command.payloadLength)
                    .arg(command.replyBytes));
        QCOMPARE(decoderRows, programRows);
        QVERIFY(text.contains(QStringLiteral("ACKNOWLEDGE = 0x%1\n").arg(hexByte(varnek::kAcknowledge))));
        QVERIFY(text.contains(QStringLiteral("VARIABLE_COUNT = %1\n").arg(varnek::kVariableCount)));
    }

    // One frame drawn by hand, independent of the simulator's writer: Start to module 1 and
    // the module's acknowledge.
    void handMadeCapture() {
        if (sigrokCli().isEmpty()) QSKIP("sigrok-cli is not installed");
        const QString capture = QStringLiteral(VARNEK_TEST_DATA_DIR "/start-to-module-1.vcd");
        QCOMPARE(decode(capture, 750000, QStringLiteral("fields")),
                 QStringList({QStringLiteral("Address: 01"), QStringLiteral("Body: 00"),
                              QStringLiteral("Command: Start (00)"), QStringLiteral("Length: 0"),
                              QStringLiteral("Checksum: 00 OK"), QStringLiteral("ACK (06)")}));
        QCOMPARE(
            decode(capture, 750000, QStringLiteral("frames")),
            QStringList({QStringLiteral("Start to 01: 00 00 00 00"), QStringLiteral("Reply to Start: 06")}));
        QCOMPARE(decode(capture, 750000, QStringLiteral("errors")), QStringList());
    }

    // Sessions through the simulator, captured with --line-capture and traced with --trace.
    void simulatorSession_data() {
        QTest::addColumn<QString>("simulatorOptions");
        QTest::addColumn<QString>("programOptions");
        QTest::addColumn<int>("baud");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("everyCommand");
        QTest::addColumn<bool>("refused");
        const QStringList everyCommand{"unlock",
                                       "download %image",
                                       "write-byte 0x10 0xAB",
                                       "read 0x10",
                                       "lock",
                                       "write-byte 0 1",
                                       "start",
                                       "stop",
                                       "step",
                                       "cycle-time 5",
                                       "clear-vars",
                                       "set-bit 9 1",
                                       "set-byte 3 0x77",
                                       "ext-input 0x81",
                                       "vars",
                                       "poll --count 2 --interval 10ms",
                                       "restart"};
        QTest::newRow("every command, back to back") << "--no-timing --inputs 5A"
                                                     << "" << 750000 << everyCommand << true << false;
        QTest::newRow("every command, at the line's pace") << "--inputs A5 --run"
                                                           << "" << 750000 << everyCommand << true << false;
        QTest::newRow("AT89LP4052 at 625000 baud")
            << "--at89lp4052"
            << "--at89lp4052" << 625000 << QStringList{"start", "vars", "read 0"} << false << false;
        QTest::newRow("refusing module")
            << "--nak --no-timing"
            << "" << 750000 << QStringList{"stop", "vars", "read 0"} << false << true;
    }
    void simulatorSession() {
        if (sigrokCli().isEmpty()) QSKIP("sigrok-cli is not installed");
        QFETCH(QString, simulatorOptions);
        QFETCH(QString, programOptions);
        QFETCH(int, baud);
        QFETCH(QStringList, commands);
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("bus.vcd"));
        const QString trace = dir.filePath(QStringLiteral("trace"));
        const QString image = dir.filePath(QStringLiteral("program.bin"));
        {
            QFile file(image);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray("\x02\x00\x33", 3)) == 3);
        }
        {
            protocol_test::Simulator simulator(
                cli_test::words(simulatorOptions) +
                QStringList{QStringLiteral("--line-capture"), capture, QStringLiteral("--trace"), trace});
            QVERIFY2(simulator.Ready(), simulator.Errors().constData());
            for (const QString& command : commands) {
                // A generous reply timeout: a busy machine must not turn a late reply into a gap.
                const QString line = programOptions + QStringLiteral(" --timeout 10000 ") +
                                     QString(command).replace(QStringLiteral("%image"), image);
                const cli_test::Result result = cli_test::runVarnek(cli_test::words(line));
                // Only the refusals may fail; a lost frame would leave the capture short.
                QVERIFY2(result.status == 0 || result.err.contains(QLatin1String("answered 15")),
                         qPrintable(line + QStringLiteral(": ") + result.err));
            }
            simulator.Stop();
        }
        QVERIFY2(QFile::exists(capture), "the simulator wrote no capture");
        QVERIFY(!QFile::exists(capture + QStringLiteral(".part")));

        const TracedSession traced = readTrace(trace);
        QVERIFY(!traced.frames.isEmpty());
        QFETCH(bool, everyCommand);
        if (everyCommand) {
            QSet<unsigned> allCodes;
            for (const varnek::CommandInfo& command : varnek::kCommandSet)
                allCodes.insert(command.code);
            QCOMPARE(traced.codes, allCodes);
        }
        QCOMPARE(decode(capture, baud, QStringLiteral("frames")), traced.frames);
        QCOMPARE(decode(capture, baud, QStringLiteral("errors")), QStringList());

        const QString fields = decode(capture, baud, QStringLiteral("fields")).join(QLatin1Char('\n'));
        QVERIFY(!traced.snapshots.isEmpty());
        for (const QList<unsigned>& snapshot : traced.snapshots) {
            QCOMPARE(snapshot.size(), varnek::kSnapshotLength);
            QVERIFY2(fields.contains(snapshotFields(snapshot).join(QLatin1Char('\n'))), qPrintable(fields));
        }
        QFETCH(bool, refused);
        QCOMPARE(int(fields.count(QLatin1String("NAK (15)"))), traced.refusals);
        if (refused) QCOMPARE(traced.refusals, traced.replies);
    }

    // Captures of what a disturbed bus shows, and the errors row for each, in full.
    void faultsShown_data() {
        QTest::addColumn<QString>("characters");
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("intact frames") << "01M 00 0C 02 03 77 88 <06 01M 00 00 00 00 <06" << QStringList();
        // 77 turned F7 by one bit: 0C + 02 + 03 + F7 wraps to 08, but 88 came.
        QTest::newRow("one body byte flipped")
            << "01M 00 0C 02 03 F7 88 01M 00 00 00 00 <06" << QStringList{"Checksum: 88, expected 08"};
        QTest::newRow("address byte sent with space parity")
            << "01 00 00 00 00 01M 00 01 00 01 <06"
            << QStringList{"Space parity where an address is due: 01", "Outside a frame: 00",
                           "Outside a frame: 00", "Outside a frame: 00", "Outside a frame: 00"};
        QTest::newRow("frame cut short by the next")
            << "01M 00 05 03 23 01M 00 01 00 01 <06" << QStringList{"Frame cut short by a new address byte"};
        QTest::newRow("byte nobody asked for") << "<15" << QStringList{"Unrequested byte: 15"};
        // The next frame ends the snapshot, and its acknowledge is its own.
        QTest::newRow("reply cut short by the next frame")
            << "01M 00 08 00 08 <06 <01 01M 00 00 00 00 <06"
            << QStringList{"Reply to Read variables cut short after 2 of 50 bytes"};
    }
    void faultsShown() {
        if (sigrokCli().isEmpty()) QSKIP("sigrok-cli is not installed");
        QFETCH(QString, characters);
        QTemporaryDir dir;
        const QString capture = dir.filePath(QStringLiteral("bus.vcd"));
        QVERIFY(writeCapture(capture, characters));
        QFETCH(QStringList, errors);
        QCOMPARE(decode(capture, 750000, QStringLiteral("errors")), errors);
    }
};

QTEST_GUILESS_MAIN(SigrokDecoderTest)
#include "tst_sigrok_decoder.moc"
