// `varnek download FILE`: file byte i goes to program address (start + i) mod 65536, one
// frame per byte, each acknowledged before the next; with --verify every address written is
// read back. A lost adapter ends it naming the first address not written.
#include "cli/Progress.h"
#include "cli/Session.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace varnek::cli {
namespace {

// Far more than the 64 KiB program memory; a larger file is surely the wrong one.
constexpr qint64 kLargestFile = 16 * 1024 * 1024;

QString hexAddress(std::uint16_t address) {
    return QStringLiteral("$%1").arg(address, 4, 16, QLatin1Char('0')).toUpper();
}

QString hexByte(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

QByteArray readImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(ExitStatus::Usage, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    if (file.size() > kLargestFile)
        throw Failure(
            ExitStatus::Usage,
            QStringLiteral("%1 is larger than %2 bytes; is it a program image?").arg(path).arg(kLargestFile));
    QByteArray image = file.read(kLargestFile + 1);
    if (file.error() != QFileDevice::NoError)
        throw Failure(ExitStatus::Usage, QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    return image;
}

} // namespace

ExitStatus runDownload(const Session& session) {
    if (session.invocation.arguments.size() != 1)
        throw Failure(ExitStatus::Usage, QStringLiteral("download takes one FILE; see varnek help download"));
    const QString path = session.invocation.arguments[0];
    const QByteArray image = readImage(path);
    if (image.isEmpty()) {
        session.note(QStringLiteral("%1 is empty: nothing to download").arg(path));
        return ExitStatus::Done;
    }
    const std::uint16_t start = session.invocation.startAddress;
    const auto addressOf = [start](qsizetype index) { return std::uint16_t(start + index); };

    Progress sending(session.console.err, session.console.errorIsTerminal, session.invocation.quiet,
                     QStringLiteral("download"), image.size());
    for (qsizetype i = 0; i < image.size(); ++i) {
        const std::uint16_t address = addressOf(i);
        try {
            session.give(Command::programByte,
                         ProgramByteBody(std::uint8_t(address & 0xFF), std::uint8_t(address >> 8),
                                         std::uint8_t(image[i])),
                         QStringLiteral("the program byte at %1").arg(hexAddress(address)));
        } catch (const Failure& failure) {
            sending.finish();
            if (failure.status() != ExitStatus::NoAdapter) throw;
            throw Failure(failure.status(),
                          QStringLiteral("%1; the file was not written from address %2 (file byte %3) on")
                              .arg(failure.message(), hexAddress(address))
                              .arg(i));
        }
        sending.setDone(i + 1);
    }
    sending.finish();
    const double sendSeconds = double(sending.elapsedMs()) / 1000.0;
    const double sendRate = sending.rate();

    // What each address holds now: with a file larger than the memory, the last byte written.
    const qsizetype written = std::min<qsizetype>(image.size(), 65536);
    double verifySeconds = 0, verifyRate = 0;
    if (session.invocation.verify) {
        Progress reading(session.console.err, session.console.errorIsTerminal, session.invocation.quiet,
                         QStringLiteral("verify"), written);
        for (qsizetype n = 0; n < written; ++n) {
            const std::uint16_t address = addressOf(n);
            const qsizetype last = n + (image.size() - 1 - n) / 65536 * 65536;
            const auto expected = std::uint8_t(image[last]);
            FrameBody body(Command::readProgramByte.code, Command::readProgramByte.payloadLength);
            body.Add(std::uint8_t(address & 0xFF));
            body.Add(std::uint8_t(address >> 8));
            std::vector<std::uint8_t> reply;
            try {
                reply = session.give(Command::readProgramByte, body,
                                     QStringLiteral("the read-back at %1").arg(hexAddress(address)));
            } catch (const Failure&) {
                reading.finish();
                throw;
            }
            if (reply[1] != expected) {
                reading.finish();
                throw Failure(ExitStatus::UnexpectedAnswer,
                              QStringLiteral("verify: address %1 holds %2, the file has %3 there")
                                  .arg(hexAddress(address), hexByte(reply[1]), hexByte(expected)));
            }
            reading.setDone(n + 1);
        }
        reading.finish();
        verifySeconds = double(reading.elapsedMs()) / 1000.0;
        verifyRate = reading.rate();
    }

    if (session.invocation.json) {
        QJsonObject result{{QStringLiteral("address"), session.invocation.address},
                           {QStringLiteral("bytes"), qint64(image.size())},
                           {QStringLiteral("start"), start},
                           {QStringLiteral("seconds"), sendSeconds},
                           {QStringLiteral("bytes_per_second"), sendRate},
                           {QStringLiteral("verified"), session.invocation.verify}};
        if (session.invocation.verify) {
            result.insert(QStringLiteral("verify_seconds"), verifySeconds);
            result.insert(QStringLiteral("verify_bytes_per_second"), verifyRate);
        }
        session.console.out << QJsonDocument(result).toJson(QJsonDocument::Compact) << '\n';
    } else if (!session.invocation.quiet) {
        session.console.out << QStringLiteral(
                                   "downloaded %1 bytes to module %2 (%3 to %4) in %5 s, %6 bytes/s")
                                   .arg(image.size())
                                   .arg(session.invocation.address)
                                   .arg(hexAddress(start), hexAddress(addressOf(image.size() - 1)))
                                   .arg(sendSeconds, 0, 'f', 2)
                                   .arg(qint64(sendRate));
        if (session.invocation.verify)
            session.console.out << QStringLiteral("; verified in %1 s, %2 bytes/s")
                                       .arg(verifySeconds, 0, 'f', 2)
                                       .arg(qint64(verifyRate));
        session.console.out << '\n';
    }
    return ExitStatus::Done;
}

} // namespace varnek::cli
