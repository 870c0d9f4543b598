// `varnek download FILE`: file byte i goes to program address (start + i) mod 65536, one
// frame per byte, each acknowledged before the next; with --verify every program address written is
// read back. A lost adapter or Ctrl-C ends it naming the addresses written and not written.
#include "cli/ImageFile.h"
#include "cli/Progress.h"
#include "cli/Session.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace varnek::cli {
namespace {

// The 16-bit parameter bounds the value, so four digits are enough, padded with zeros: 47 becomes
// $002F.
QString hexProgramAddress(std::uint16_t programAddress) {
    return QStringLiteral("$%1").arg(programAddress, 4, 16, QLatin1Char('0')).toUpper();
}

QString hexByte(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// What an interrupted download did: the file bytes before `index` were acknowledged, none
// from it on; `inFlight` when the frame of `index` went out and its acknowledge did not come.
QString writtenAndNot(std::uint16_t start, qsizetype index, qsizetype size, bool inFlight) {
    // The cast keeps the low 16 bits, the same reduction runDownload uses, so the addresses named
    // here are those the frames carried: start 65534 and file byte 3 give 65537, that is $0001.
    const auto programAddressOf = [start](qsizetype i) {
        return hexProgramAddress(std::uint16_t(start + i));
    };
    // With index 0 there is no last acknowledged byte and index - 1 would be -1, so that case has
    // its own words. With start $0100, size 10 and index 4 the text says that bytes 0 to 3 went to
    // $0100 to $0103 and that bytes 4 to 9 ($0104 to $0109) did not.
    QString text = index == 0 ? QStringLiteral("nothing was written")
                              : QStringLiteral("file bytes 0 to %1 were written to %2 to %3")
                                    .arg(index - 1)
                                    .arg(programAddressOf(0), programAddressOf(index - 1));
    // Needs index below size, which holds because the caller passes its loop index from inside the
    // loop.
    text += QStringLiteral("; file bytes %1 to %2 (%3 to %4) were not")
                .arg(index)
                .arg(size - 1)
                .arg(programAddressOf(index), programAddressOf(size - 1));
    // Without its acknowledge the byte at index may or may not have reached the memory, so it
    // stays counted as not written and is named apart.
    if (inFlight)
        text += QStringLiteral(" (the frame for %1 was sent, its acknowledge did not come)")
                    .arg(programAddressOf(index));
    return text;
}

} // namespace

// Sends the image through Session::give, which throws unless the module acknowledged; leaving the
// first loop normally therefore means that each file byte was accepted. Only then does the
// optional read-back start. The result is printed last, so a failure in either pass leaves no
// success line on standard output.
ExitStatus runDownload(const Session& session) {
    if (session.invocation.arguments.size() != 1)
        throw Failure(ExitStatus::Usage, QStringLiteral("download takes one FILE; see varnek help download"));
    const QString path = session.invocation.arguments[0];
    // The whole image is in memory before the first frame goes out, so an unreadable, empty or too
    // long file changes nothing in the module. That the image is never empty is what allows
    // image.size() - 1 further down.
    const QByteArray image = readProgramImage(path, session.invocation.allowWrap,
                                              [&session] { return session.link.interrupted(); });
    const std::uint16_t start = session.invocation.startProgramAddress;
    const auto programAddressOf = [start](qsizetype index) { return std::uint16_t(start + index); };

    Progress sending(session.console.err, session.console.errorIsTerminal, session.invocation.quiet,
                     QStringLiteral("download"), image.size());
    for (qsizetype i = 0; i < image.size(); ++i) {
        const std::uint16_t programAddress = programAddressOf(i);
        // Asked before give, because the Failure does not say whether giveTo stopped ahead of the
        // frame or while waiting for the reply. If the interrupt was already there, giveTo sends
        // nothing, and the report must not speak of a frame in flight.
        const bool interruptedBefore = session.link.interrupted();
        try {
            // The address is split low byte first: $1234 is passed as 0x34, then 0x12, then the
            // file byte.
            session.give(Command::programByte,
                         ProgramByteBody(std::uint8_t(programAddress & 0xFF),
                                         std::uint8_t(programAddress >> 8), std::uint8_t(image[i])),
                         QStringLiteral("the program byte at %1").arg(hexProgramAddress(programAddress)));
        } catch (const Failure& failure) {
            sending.finish();
            // Keeps what the failure already knew and adds how far the file got. Byte i is the one
            // that failed, so i is also the number of bytes acknowledged before it.
            QJsonObject details = failure.details();
            details.insert(QStringLiteral("start"), start);
            details.insert(QStringLiteral("bytes"), qint64(image.size()));
            details.insert(QStringLiteral("bytes_written"), qint64(i));
            details.insert(QStringLiteral("first_address_not_written"), programAddress);
            if (failure.status() == ExitStatus::Interrupted)
                throw Failure(failure.status(),
                              QStringLiteral("download interrupted: %1")
                                  .arg(writtenAndNot(start, i, image.size(), !interruptedBefore)),
                              details);
            // The failures raised in giveTo and checkReply name the address already, through the
            // request text passed to give; only their details grow.
            if (failure.status() != ExitStatus::NoAdapter)
                throw Failure(failure.status(), failure.message(), details);
            throw Failure(failure.status(),
                          QStringLiteral("%1; the file was not written from address %2 (file byte %3) on")
                              .arg(failure.message(), hexProgramAddress(programAddress))
                              .arg(i),
                          details);
        }
        sending.setDone(i + 1);
    }
    sending.finish();
    // Taken before the read-back starts, so the sending time and rate do not include the verify
    // pass.
    const double sendSeconds = double(sending.elapsedMs()) / 1000.0;
    const double sendRate = sending.rate();

    // What each address holds now: with a file larger than the memory, the last byte written.
    const qsizetype written = std::min<qsizetype>(image.size(), kProgramMemorySize);
    double verifySeconds = 0, verifyRate = 0;
    if (session.invocation.verify) {
        Progress reading(session.console.err, session.console.errorIsTerminal, session.invocation.quiet,
                         QStringLiteral("verify"), written);
        for (qsizetype n = 0; n < written; ++n) {
            const std::uint16_t programAddress = programAddressOf(n);
            // Index of the last file byte that landed on this address: whole turns of 65536 are
            // added to n while they stay inside the image. With 65538 bytes, n = 1 gives 1 + 65536
            // / 65536 * 65536 = 65537, but n = 2 gives 2 + 65535 / 65536 * 65536 = 2, because the
            // integer division drops the rest.
            const qsizetype last = n + (image.size() - 1 - n) / 65536 * 65536;
            const auto expected = std::uint8_t(image[last]);
            const FrameBody body =
                ReadProgramByteBody(std::uint8_t(programAddress & 0xFF), std::uint8_t(programAddress >> 8));
            std::vector<std::uint8_t> reply;
            try {
                reply = session.give(
                    Command::readProgramByte, body,
                    QStringLiteral("the read-back at %1").arg(hexProgramAddress(programAddress)));
            } catch (const Failure& failure) {
                reading.finish();
                // Only an interrupt is reworded, to tell that the sending was complete and that n
                // addresses had already matched; other failures go on as they were thrown.
                if (failure.status() != ExitStatus::Interrupted) throw;
                throw Failure(failure.status(),
                              QStringLiteral("verify interrupted: the file was written whole; %1 of %2 "
                                             "addresses were read back, from %3 on not")
                                  .arg(n)
                                  .arg(written)
                                  .arg(hexProgramAddress(programAddress)),
                              failure.details());
            }
            // give returns only replies that start with the acknowledge and have at least the
            // command's reply length, so the byte after the acknowledge can be read without
            // another test. The first difference ends the pass; later addresses are not compared.
            if (reply[1] != expected) {
                reading.finish();
                throw Failure(
                    ExitStatus::UnexpectedAnswer,
                    QStringLiteral("verify: address %1 holds %2, the file has %3 there")
                        .arg(hexProgramAddress(programAddress), hexByte(reply[1]), hexByte(expected)),
                    QJsonObject{{QStringLiteral("program_address"), programAddress},
                                {QStringLiteral("holds"), reply[1]},
                                {QStringLiteral("expected"), expected}});
            }
            reading.setDone(n + 1);
        }
        reading.finish();
        verifySeconds = double(reading.elapsedMs()) / 1000.0;
        verifyRate = reading.rate();
    }

    // --json is looked at before --quiet: with both given the object is still printed.
    if (session.invocation.json) {
        QJsonObject result{{QStringLiteral("address"), session.invocation.moduleAddress},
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
        // The end address wraps like the others: 32 bytes from $FFF0 end at $000F, below the
        // start. The newline comes separately, so that the verify figures can join the same line.
        session.console.out << QStringLiteral(
                                   "downloaded %1 bytes to module %2 (%3 to %4) in %5 s, %6 bytes/s")
                                   .arg(image.size())
                                   .arg(session.invocation.moduleAddress)
                                   .arg(hexProgramAddress(start),
                                        hexProgramAddress(programAddressOf(image.size() - 1)))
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
