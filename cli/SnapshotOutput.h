// How `varnek` writes a variable snapshot: a readable block (vars), one table row (poll on a
// terminal or a plain file), one CSV row, each naming its module, or one JSON object (vars --json, poll
// --json).
#pragma once

#include "protocol/Snapshot.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace varnek::cli {

QString snapshotBlock(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time);
QString snapshotTableHeader();
// The module address stands after the time, where the eye looks for it.
QString snapshotTableRow(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time);
QString snapshotCsvHeader();
// The module address is the last column, so that the columns a script read before it was added
// keep their places.
QString snapshotCsvRow(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time);
// {"address", "time", "ST", "Ie", ..., "Mi" (numbers), "Ie_bits" ... (bit 7 first), "variables" [42]}.
QJsonObject snapshotJson(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time);

// Local time with milliseconds and the offset from UTC (ISO 8601): "2026-12-16T11:20:40.123+01:00".
QString isoTime(const QDateTime& time);

} // namespace varnek::cli
