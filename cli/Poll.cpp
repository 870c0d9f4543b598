// `varnek poll`: snapshots at an interval, one line each, until the count is reached or the
// user interrupts. A line is written only once its snapshot is whole, so an interrupted poll
// leaves whole lines behind. Given several modules, each round asks them in turn, one request
// at a time.
#include "cli/ModuleOutcomes.h"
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

    const std::vector<std::uint8_t>& moduleAddresses = session.invocation.moduleAddresses;
    ModuleOutcomes outcomes(session, moduleAddresses);
    const std::optional<std::int64_t> count = session.invocation.count;
    std::int64_t taken = 0;
    const auto finished = [&] { return session.link.interrupted() || (count && taken >= *count); };
    while (!finished()) {
        // The interval runs from one round's first request to the next's, however long the
        // answers took.
        const QDeadlineTimer nextRound(session.invocation.intervalMs);
        for (const std::uint8_t moduleAddress : moduleAddresses) {
            if (finished()) break;
            ++taken;
            const auto reply = session.link.request(moduleAddress, ReadVariablesBody(),
                                                    Command::readVariables.replyBytes, session.timeoutMs);
            if (session.link.interrupted()) break; // the snapshot cut short is not shown
            const QDateTime now = QDateTime::currentDateTime();
            try {
                checkReply(reply, Command::readVariables.replyBytes, moduleAddress,
                           QStringLiteral("the snapshot request"), session.timeoutMs,
                           moduleBaudrate(session.invocation.at89lp4052));
                const Snapshot snapshot = *decodeSnapshot(reply);
                if (json)
                    session.console.out << QJsonDocument(snapshotJson(snapshot, moduleAddress, now))
                                               .toJson(QJsonDocument::Compact)
                                        << '\n';
                else if (csv)
                    session.console.out << snapshotCsvRow(snapshot, moduleAddress, now);
                else
                    session.console.out << snapshotTableRow(snapshot, moduleAddress, now);
                outcomes.answered(moduleAddress, now);
            } catch (const Failure& failure) {
                // Told on standard error when the module's state changes, and the poll goes on.
                // JSON lines tell every failure in their stream, so that a script sees each gap.
                outcomes.failed(moduleAddress, failure, now);
                if (json) {
                    QJsonObject line = failure.json();
                    line.insert(QStringLiteral("time"), isoTime(now));
                    session.console.out << QJsonDocument(line).toJson(QJsonDocument::Compact) << '\n';
                }
            }
            // A line that cannot be written ends the poll: nobody would see the rest.
            checkOutput(session.console.out);
        }
        if (finished()) break;
        if (!nextRound.hasExpired()) session.link.idle(int(nextRound.remainingTime()));
    }
    return outcomes.status();
}

} // namespace varnek::cli
