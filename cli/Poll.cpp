// `varnek poll`: snapshots at an interval, one line each, until the count is reached or the
// user interrupts. A line is written only once its snapshot is whole, so an interrupted poll
// leaves whole lines behind.
#include "cli/Session.h"
#include "cli/SnapshotOutput.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnek::cli {

ExitStatus runPoll(const Session& session) {
    if (!session.invocation.arguments.isEmpty())
        throw Failure(ExitStatus::Usage, QStringLiteral("poll takes no arguments; see varnek help poll"));
    const bool csv = session.invocation.csv;
    const bool json = session.invocation.json;
    if (csv && json)
        throw Failure(ExitStatus::Usage, QStringLiteral("poll: --csv and --json exclude each other"));
    if (csv)
        session.console.out << snapshotCsvHeader();
    else if (!json)
        session.console.out << snapshotTableHeader();
    checkOutput(session.console.out);

    ExitStatus status = ExitStatus::Done;
    std::int64_t taken = 0;
    while (!session.link.interrupted() && (!session.invocation.count || taken < *session.invocation.count)) {
        // The interval runs from one request to the next, however long the answer took.
        const QDeadlineTimer next(session.invocation.intervalMs);
        ++taken;
        const auto reply = session.link.request(session.invocation.moduleAddress, ReadVariablesBody(),
                                                Command::readVariables.replyBytes, session.timeoutMs);
        if (session.link.interrupted()) break; // the snapshot cut short is not shown
        const QDateTime now = QDateTime::currentDateTime();
        try {
            checkReply(reply, Command::readVariables.replyBytes, session.invocation.moduleAddress,
                       QStringLiteral("the snapshot request"), session.timeoutMs,
                       moduleBaudrate(session.invocation.at89lp4052));
            const Snapshot snapshot = *decodeSnapshot(reply);
            if (json)
                session.console.out << QJsonDocument(
                                           snapshotJson(snapshot, session.invocation.moduleAddress, now))
                                           .toJson(QJsonDocument::Compact)
                                    << '\n';
            else if (csv)
                session.console.out << snapshotCsvRow(snapshot, now);
            else
                session.console.out << snapshotTableRow(snapshot, now);
        } catch (const Failure& failure) {
            // Reported, and the poll goes on; the exit status keeps the latest failure. JSON
            // lines tell it in their stream as well, so that a script sees the gap.
            session.console.err << QStringLiteral("varnek: %1: %2")
                                       .arg(now.toString(QStringLiteral("HH:mm:ss.zzz")), failure.message())
                                << Qt::endl;
            if (json) {
                QJsonObject line = failure.details();
                line.insert(QStringLiteral("time"), isoTime(now));
                line.insert(QStringLiteral("status"), int(failure.status()));
                line.insert(QStringLiteral("error"), failure.message());
                session.console.out << QJsonDocument(line).toJson(QJsonDocument::Compact) << '\n';
            }
            status = failure.status();
        }
        // A line that cannot be written ends the poll: nobody would see the rest.
        checkOutput(session.console.out);
        if (session.invocation.count && taken >= *session.invocation.count) break;
        if (!next.hasExpired()) session.link.idle(int(next.remainingTime()));
    }
    return status;
}

} // namespace varnek::cli
