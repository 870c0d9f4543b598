// Snapshot time stamps.
#include "runtime/Timestamp.h"

#include <QTime>

namespace varnek {

QString FormatSnapshotTime(const QTime& time) {
    return QStringLiteral("%1:%2:%3.%4")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString SnapshotTimestamp() { return FormatSnapshotTime(QTime::currentTime()); }

} // namespace varnek
