// The one-frame commands of `varnek` (start, stop, ..., write-byte), reading program bytes,
// reading the variables once, and scanning a range of addresses.
#include "cli/CommandTable.h"
#include "cli/ModuleOutcomes.h"
#include "cli/Session.h"
#include "cli/SnapshotOutput.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnek::cli {
namespace {

// The compact form holds no line breaks, so each object is exactly one line and a reader can take
// the output line by line.
QString jsonLine(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)) + QLatin1Char('\n');
}

// Takes 32 bits because runRead counts its addresses in that width; the values it passes stay at
// or below 65535 and so fill at most the four padded digits.
QString hexProgramAddress(std::uint32_t programAddress) {
    return QStringLiteral("$%1").arg(programAddress, 4, 16, QLatin1Char('0')).toUpper();
}

// Both bounds are inclusive. The command name fills both %1 places of the message: `read` without
// arguments gives "read takes 1 to 2 arguments; see varnek help read".
void requireArguments(const Session& session, qsizetype minimum, qsizetype maximum) {
    const qsizetype given = session.invocation.arguments.size();
    if (given < minimum || given > maximum)
        throw Failure(ExitStatus::Usage,
                      QStringLiteral("%1 takes %2; see varnek help %1")
                          .arg(session.invocation.command,
                               minimum == maximum
                                   ? QStringLiteral("%1 argument(s)").arg(minimum)
                                   : QStringLiteral("%1 to %2 arguments").arg(minimum).arg(maximum)));
}

} // namespace

// Goes to standard error, so notes never mix with the results or the JSON on standard output;
// --quiet drops them. Qt::endl also flushes, so a note shows at once during a long scan.
void Session::note(const QString& text) const {
    if (!invocation.quiet) console.err << text << Qt::endl;
}

// Returns quietly for a usable reply and throws Failure otherwise. The order of the tests matters:
// an empty reply has no first byte to look at, and a refusal may be shorter than the expected
// reply, so it must be recognised before the length is judged. Callers may afterwards index the
// reply up to expected - 1.
void checkReply(const std::vector<std::uint8_t>& reply, std::size_t expected, std::uint8_t moduleAddress,
                const QString& what, int timeoutMs, std::uint32_t baudrate, const QString& whenRefused) {
    // What --json tells of the failure: whom was asked what, and what came.
    const QJsonObject details{{QStringLiteral("address"), moduleAddress},
                              {QStringLiteral("request"), what},
                              {QStringLiteral("reply"), hexBytes(reply)},
                              {QStringLiteral("reply_bytes_expected"), qint64(expected)}};
    if (reply.empty()) {
        // The option is worked out from the baud rate the request ran at, so that the hint names
        // the other setting: a module that hears the wrong rate looks just like one that is
        // absent.
        const bool at89lp4052 = baudrate == moduleBaudrate(true);
        throw Failure(
            ExitStatus::NoAnswer,
            QStringLiteral("no answer from module %1 to %2 within %3 ms at %4 baud; varnek scan finds the "
                           "addresses that answer, and %5")
                .arg(moduleAddress)
                .arg(what)
                .arg(timeoutMs)
                .arg(baudrate)
                .arg(at89lp4052 ? QStringLiteral("without --at89lp4052 the line runs at %1 baud for the "
                                                 "other modules")
                                      .arg(moduleBaudrate(false))
                                : QStringLiteral("--at89lp4052 talks at %1 baud to an AT89LP4052 module")
                                      .arg(moduleBaudrate(true))),
            details);
    }
    if (reply.front() != kAcknowledge) {
        // A negative acknowledge is told as a refusal, with the reason if the caller gave one;
        // another first byte is only shown as it came.
        const bool refused = reply.front() == kNegativeAcknowledge;
        throw Failure(ExitStatus::UnexpectedAnswer,
                      QStringLiteral("module %1 answered %2 to %3 instead of the acknowledge 06%4")
                          .arg(moduleAddress)
                          .arg(hexBytes(reply), what,
                               !refused                ? QString()
                               : whenRefused.isEmpty() ? QStringLiteral(" (refused)")
                                                       : QStringLiteral(" (refused): ") + whenRefused),
                      details);
    }
    // Only a shortfall is an error here; a reply longer than expected passes. With 2 bytes
    // expected, an acknowledge alone fails and names 1 of 2 bytes.
    if (reply.size() < expected)
        throw Failure(ExitStatus::UnexpectedAnswer,
                      QStringLiteral("module %1 sent only %2 of %3 bytes to %4: %5")
                          .arg(moduleAddress)
                          .arg(reply.size())
                          .arg(expected)
                          .arg(what, hexBytes(reply)),
                      details);
}

// For the commands that talk to a single module; the checks and the failures are those of giveTo.
std::vector<std::uint8_t> Session::give(const CommandInfo& command, const FrameBody& body,
                                        const QString& what) const {
    return giveTo(invocation.moduleAddress, command, body, what);
}

// The one path by which a request becomes a checked reply: it asks the link, sorts out
// interruption, then lets checkReply judge the bytes. What it returns starts with the acknowledge
// and has at least command.replyBytes bytes. `what` ends up in the messages and in the JSON
// details, so it should read well after "answer to".
std::vector<std::uint8_t> Session::giveTo(std::uint8_t moduleAddress, const CommandInfo& command,
                                          const FrameBody& body, const QString& what) const {
    // Once interrupted, no further frame goes out; a reply cut short is no reply.
    if (link.interrupted())
        throw Failure(
            ExitStatus::Interrupted, QStringLiteral("interrupted before %1 was sent").arg(what),
            QJsonObject{{QStringLiteral("address"), moduleAddress}, {QStringLiteral("request"), what}});
    const std::vector<std::uint8_t> reply = link.request(moduleAddress, body, command.replyBytes, timeoutMs);
    // A reply that came whole is still used although Ctrl-C was pressed meanwhile. In runDownload
    // this counts the acknowledged byte as written, and the interrupt is reported at the next
    // byte, before its frame goes out.
    if (link.interrupted() && reply.size() < std::size_t(command.replyBytes))
        throw Failure(
            ExitStatus::Interrupted,
            QStringLiteral("interrupted while module %1 was answering %2").arg(moduleAddress).arg(what),
            QJsonObject{{QStringLiteral("address"), moduleAddress},
                        {QStringLiteral("request"), what},
                        {QStringLiteral("reply"), hexBytes(reply)}});
    // The hint about the locked memory is given only for the command that writes a program byte; a
    // refusal of another command is reported without a reason.
    checkReply(reply, command.replyBytes, moduleAddress, what, timeoutMs,
               moduleBaudrate(invocation.at89lp4052),
               command.code == Command::programByte.code
                   ? QStringLiteral("the program memory is locked; open it with varnek unlock first")
                   : QString());
    return reply;
}

// Runs each of the one-frame commands from its row in the command table, so a new one needs a row
// rather than a new function. The row must have oneFrame.info set, since it is used here without a
// test.
ExitStatus runSimpleCommand(const Session& session) {
    const OneFrame& command = findCommand(session.invocation.command).oneFrame;
    requireArguments(session, command.arguments.size(), command.arguments.size());
    // Starts with the command code and an empty payload; the write-byte form below replaces this
    // body altogether.
    FrameBody body(command.info->code, command.info->payloadLength);
    if (command.programAddress) {
        // Both numbers are parsed before anything is sent. Address 0x1234 and byte 0xFF are passed
        // as 0x34, 0x12, 0xFF. The row's minimum is not used on this path: the data byte may be 0
        // to 255.
        const auto programAddress = std::uint16_t(parseNumber(session.invocation.arguments[0], 0, 65535,
                                                              QString::fromLatin1(command.arguments[0])));
        body = ProgramByteBody(std::uint8_t(programAddress & 0xFF), std::uint8_t(programAddress >> 8),
                               std::uint8_t(parseNumber(session.invocation.arguments[1], 0, 255,
                                                        QString::fromLatin1(command.arguments[1]))));
    } else {
        // The order of the arguments on the command line is the order of the payload bytes. The
        // row's minimum applies to each of them alike, and its argument names serve the usage
        // errors.
        for (std::size_t i = 0; i < command.arguments.size(); ++i)
            body.Add(std::uint8_t(parseNumber(session.invocation.arguments[qsizetype(i)], command.minimum,
                                              255, QString::fromLatin1(command.arguments[i]))));
    }
    // The command's own name is the request text, so a silent module 5 gives "no answer from
    // module 5 to start ...".
    const std::vector<std::uint8_t> reply = session.give(*command.info, body, session.invocation.command);
    if (session.invocation.json)
        session.console.out << jsonLine({{QStringLiteral("command"), session.invocation.command},
                                         {QStringLiteral("address"), session.invocation.moduleAddress},
                                         {QStringLiteral("reply"), hexBytes(reply)}});
    else if (!session.invocation.quiet)
        session.console.out << QStringLiteral("%1: module %2 acknowledged\n")
                                   .arg(session.invocation.command)
                                   .arg(session.invocation.moduleAddress);
    return ExitStatus::Done;
}

// Collects all the bytes first and only then writes them to one destination: a special file, a
// regular file, a JSON line or a hex dump. A read that fails halfway therefore puts out no part of
// the range. With an output file nothing is printed, not even with --json.
ExitStatus runRead(const Session& session) {
    requireArguments(session, 1, 2);
    const auto start =
        std::uint32_t(parseNumber(session.invocation.arguments[0], 0, 65535, QStringLiteral("ADDR")));
    // The count is bounded by what is left above start, so a read never wraps round to address 0
    // as a download can: from 65520 at most 16 bytes, from 65535 only one.
    const auto count = session.invocation.arguments.size() > 1
                           ? std::uint32_t(parseNumber(session.invocation.arguments[1], 1, 65536 - start,
                                                       QStringLiteral("COUNT")))
                           : 1u;
    // The bytes go to a new file beside FILE that replaces it once all were read and written:
    // a failure leaves FILE as it was. Opened before the module is asked, so that an unwritable
    // folder is told at once. A FILE that is no regular file (a pipe, /dev/stdout) cannot be
    // replaced; it gets the bytes directly, once all were read.
    const QString& outputFile = session.invocation.outputFile;
    const QFileInfo target(outputFile);
    // Without an output file the name is empty, so this is false and no file is opened below; the
    // bytes then go to standard output.
    const bool direct = target.exists() && !target.isFile();
    // Until commit is called QSaveFile writes to a temporary file, and it discards that file when
    // destroyed. A Failure thrown from the read loop therefore cleans up by itself.
    QSaveFile file(outputFile);
    QFile directFile(outputFile);
    const auto cannotWrite = [&outputFile](const QString& reason) {
        return Failure(ExitStatus::Usage, QStringLiteral("cannot write %1: %2").arg(outputFile, reason));
    };
    if (!outputFile.isEmpty()) {
        // For a special file only the permission is looked at now; it is opened after the reading,
        // when there is something to write.
        if (direct && !target.isWritable()) throw cannotWrite(QStringLiteral("Permission denied"));
        if (!direct && !file.open(QIODevice::WriteOnly)) throw cannotWrite(file.errorString());
    }
    QByteArray bytes;
    // start + count can be 65536, which a 16-bit counter could not reach: it would return to 0 and
    // the loop would not end.
    for (std::uint32_t programAddress = start; programAddress < start + count; ++programAddress) {
        const FrameBody body =
            ReadProgramByteBody(std::uint8_t(programAddress & 0xFF), std::uint8_t(programAddress >> 8));
        const auto reply = session.give(Command::readProgramByte, body,
                                        QStringLiteral("read at %1").arg(hexProgramAddress(programAddress)));
        bytes.append(char(reply[1]));
    }
    if (direct) {
        // Opened without waiting: a pipe that nobody reads would hold the program where Ctrl-C
        // is not heard.
        const int descriptor =
            ::open(QFile::encodeName(outputFile).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        // ENXIO is what a write-only open without blocking gives for a FIFO that has no reader.
        // Once open, the descriptor is set back to blocking, so that a slow reader makes the write
        // wait instead of failing with EAGAIN.
        if (descriptor < 0)
            throw cannotWrite(errno == ENXIO ? QStringLiteral("no program reads that pipe")
                                             : QString::fromLocal8Bit(std::strerror(errno)));
        ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
        // On success directFile owns the descriptor and closes it; when open fails the ownership
        // was not passed on, so it is closed here.
        if (!directFile.open(descriptor, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(descriptor);
            throw cannotWrite(directFile.errorString());
        }
        // write may only fill the buffer of QFile; flush brings an error of the file itself to
        // light while it can still be reported.
        if (directFile.write(bytes) != bytes.size() || !directFile.flush())
            throw cannotWrite(directFile.errorString());
        return ExitStatus::Done;
    }
    if (file.isOpen()) {
        // commit puts the temporary file in the place of the old one, and must be checked like the
        // write: a full disk may show only there.
        if (file.write(bytes) != bytes.size() || !file.commit()) throw cannotWrite(file.errorString());
        return ExitStatus::Done;
    }
    if (session.invocation.json) {
        QJsonArray values;
        // char may be signed; without the cast a byte FF would appear in the array as -1 instead
        // of 255.
        for (const char byte : bytes)
            values.append(std::uint8_t(byte));
        session.console.out << jsonLine({{QStringLiteral("address"), session.invocation.moduleAddress},
                                         {QStringLiteral("start"), qint64(start)},
                                         {QStringLiteral("bytes"), values}});
        return ExitStatus::Done;
    }
    // A hex dump: the address, 16 bytes, and the printable ones as text.
    for (qsizetype row = 0; row < bytes.size(); row += 16) {
        QString hex, text;
        // The last row may be short: with 20 bytes the second row holds bytes 16 to 19.
        for (qsizetype i = row; i < std::min(row + 16, bytes.size()); ++i) {
            const auto byte = std::uint8_t(bytes[i]);
            hex += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
            text += byte >= 0x20 && byte < 0x7F ? QChar(char16_t(byte)) : QLatin1Char('.');
        }
        // Sixteen bytes take 16 * 3 = 48 characters, so a shorter last row is padded to that width
        // and its text column stays in line. hex and text go into one arg call: the text comes
        // from program bytes and may itself contain "%1", which a further arg call would replace.
        session.console.out << QStringLiteral("%1  %2 |%3|\n")
                                   .arg(QStringLiteral("%1")
                                            .arg(start + std::uint32_t(row), 4, 16, QLatin1Char('0'))
                                            .toUpper())
                                   .arg(hex.leftJustified(48), text);
    }
    return ExitStatus::Done;
}

// Asks one or several modules for a snapshot. The two cases differ in how a failure ends: with a
// single module it leaves the command as it is, with several it is recorded and the exit status
// comes from ModuleOutcomes at the end.
ExitStatus runVars(const Session& session) {
    requireArguments(session, 0, 0);
    const std::vector<std::uint8_t>& moduleAddresses = session.invocation.moduleAddresses;
    const FrameBody body = ReadVariablesBody();
    const QString what = QStringLiteral("the snapshot request");
    // The decoded snapshot is used without a test, so show must be given only replies that passed
    // through give or giveTo. The time is taken after the reply came, not when the request went
    // out.
    const auto show = [&](std::uint8_t moduleAddress, const std::vector<std::uint8_t>& reply) {
        const Snapshot snapshot = *decodeSnapshot(reply);
        const QDateTime now = QDateTime::currentDateTime();
        if (session.invocation.json)
            session.console.out << jsonLine(snapshotJson(snapshot, moduleAddress, now));
        else
            session.console.out << snapshotBlock(snapshot, moduleAddress, now);
    };
    // One module: its failure ends the command, as any command's does.
    if (moduleAddresses.size() == 1) {
        // give asks invocation.moduleAddress, so this relies on it being the same module as the
        // only entry of the list.
        show(moduleAddresses.front(), session.give(Command::readVariables, body, what));
        return ExitStatus::Done;
    }
    // Several: each is asked in turn; one that fails is told and the others are still asked.
    ModuleOutcomes outcomes(session, moduleAddresses);
    for (const std::uint8_t moduleAddress : moduleAddresses) {
        std::vector<std::uint8_t> reply;
        try {
            reply = session.giveTo(moduleAddress, Command::readVariables, body, what);
        } catch (const Failure& failure) {
            // A lost adapter ends the command: no other module can be asked either.
            if (failure.status() == ExitStatus::Interrupted || failure.status() == ExitStatus::NoAdapter)
                throw;
            outcomes.failed(moduleAddress, failure, QDateTime::currentDateTime());
            // With --json a failed module gets its line too, in its turn among the snapshots, so
            // the output accounts for each module asked.
            if (session.invocation.json) session.console.out << jsonLine(failure.json());
            continue;
        }
        show(moduleAddress, reply);
        outcomes.answered(moduleAddress, QDateTime::currentDateTime());
        // Checked after each snapshot, so that an output that can no longer be written ends the
        // command before further modules are asked.
        checkOutput(session.console.out);
    }
    return outcomes.status();
}

// Sends the snapshot request to each address from scanFrom to scanTo, both included, and sorts
// what comes back into whole snapshots, refusals, late answers, malformed answers and silence.
// Only the first two are listed; late and malformed ones are told as notes.
ExitStatus runScan(const Session& session) {
    requireArguments(session, 0, 0);
    constexpr std::size_t snapshotBytes = Command::readVariables.replyBytes;
    QJsonArray found;
    int answered = 0;          // whole snapshots, listed
    int answeredOtherwise = 0; // refusals (listed as such), short or garbled answers
    // An int counter can pass 255; a byte would wrap to 0 after a range that ends there and never
    // leave the loop.
    for (int moduleAddress = session.invocation.scanFrom; moduleAddress <= session.invocation.scanTo;
         ++moduleAddress) {
        QElapsedTimer answerTime;
        answerTime.start();
        // Asks the link directly rather than through giveTo, which would throw at the first silent
        // address, while silence is the ordinary case in a scan.
        const auto reply = session.link.request(std::uint8_t(moduleAddress), ReadVariablesBody(),
                                                snapshotBytes, session.timeoutMs);
        // Rounded to tenths of a millisecond: 12345678 ns / 1e5 is 123.46, rounded to 123, and /
        // 10 gives 12.3.
        const double answerMs = std::round(double(answerTime.nsecsElapsed()) / 1e5) / 10;
        // What comes after the timeout is this address's answer, late: it is reported here and
        // never taken for the next address's. The short wait does not shorten the quiet line
        // that ends it: a module slower than the wait is told, not credited to the next address.
        const QByteArray late = reply.size() < snapshotBytes ? session.link.settle() : QByteArray();
        const bool refused = !reply.empty() && reply.front() == kNegativeAcknowledge;
        // Keeps a note to one short line: of an 11-byte answer the first 8 bytes are shown,
        // followed by "...".
        const auto shown = [](const QByteArray& bytes) {
            return hexBytes(bytes.left(8)) + (bytes.size() > 8 ? QStringLiteral(" ...") : QString());
        };
        const QByteArray answer =
            QByteArray(reinterpret_cast<const char*>(reply.data()), qsizetype(reply.size())) + late;
        // A late answer raises neither counter. If nothing else answered, the scan still ends with
        // NoAnswer, in keeping with the timeout it was given. A refusal that came in time is kept
        // out of this case even if more bytes followed it.
        if (!refused && !late.isEmpty()) {
            session.note(QStringLiteral("address %1 answered only after the %2 ms timeout (%3 byte(s): %4); "
                                        "not listed: scan again with a longer --timeout")
                             .arg(moduleAddress)
                             .arg(session.timeoutMs)
                             .arg(answer.size())
                             .arg(shown(answer)));
            continue;
        }
        if (reply.empty()) continue;
        // Nothing came late at this point, so the reply is all there is: it either began with a
        // wrong byte or stopped before a snapshot was complete.
        if (!refused && (reply.front() != kAcknowledge || reply.size() < snapshotBytes)) {
            ++answeredOtherwise;
            session.note(
                QStringLiteral("address %1 answered %2 byte(s), not the %3 of a snapshot: %4; not listed")
                    .arg(moduleAddress)
                    .arg(reply.size())
                    .arg(snapshotBytes)
                    .arg(shown(answer)));
            continue;
        }
        if (refused)
            ++answeredOtherwise;
        else
            ++answered;
        // The -1 only fills the variable for a refusal and is never shown: JSON gets null for "st"
        // and the text line has its own wording. For the others the reply is a whole snapshot
        // here, so reply[1] exists.
        const int status = refused ? -1 : reply[1];
        if (session.invocation.json) {
            QJsonObject entry{{QStringLiteral("address"), moduleAddress}};
            entry.insert(QStringLiteral("st"), refused ? QJsonValue() : QJsonValue(status));
            entry.insert(QStringLiteral("ms"), answerMs);
            if (refused) entry.insert(QStringLiteral("refused"), true);
            found.append(entry);
        } else {
            const QString time = QStringLiteral("%1 ms").arg(answerMs, 0, 'f', 1);
            session.console.out
                << (refused
                        ? QStringLiteral("%1  refused (answered 15)  %2\n").arg(moduleAddress, 3).arg(time)
                        : QStringLiteral("%1  ST %2  %3\n")
                              .arg(moduleAddress, 3)
                              .arg(QStringLiteral("%1").arg(status, 2, 16, QLatin1Char('0')).toUpper(),
                                   time));
            // Flushed line by line, so that modules appear while the scan is still waiting on the
            // silent addresses; with --json the entries are held back and printed as one array.
            session.console.out.flush();
        }
    }
    // Printed even when nothing was found, as an empty array, so that a script gets valid JSON
    // whatever the exit status.
    if (session.invocation.json)
        session.console.out << QString::fromUtf8(QJsonDocument(found).toJson(QJsonDocument::Compact)) << '\n';
    // One whole snapshot is enough for success, whatever the other addresses did: 1 snapshot and 2
    // refusals end with 0, 2 refusals alone with 1, and silence throughout with 4.
    if (answered > 0) return ExitStatus::Done;
    if (answeredOtherwise > 0) return ExitStatus::UnexpectedAnswer;
    session.note(QStringLiteral("no module answered at addresses %1 to %2 within %3 ms")
                     .arg(session.invocation.scanFrom)
                     .arg(session.invocation.scanTo)
                     .arg(session.timeoutMs));
    return ExitStatus::NoAnswer;
}

} // namespace varnek::cli
