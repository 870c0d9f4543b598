// Snapshot time stamps.
#include "runtime/Timestamp.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTime>

namespace varnek {

// Builds the time stamp from the current local time and the separator found in the system's short
// time format. The search runs from the first h or H to the first m, so H.mm gives a full stop,
// while HHmm falls back to the colon.
QChar TimeSeparatorOf(const QString& timeFormat) {
    const qsizetype hour = timeFormat.indexOf(QRegularExpression(QStringLiteral("[hH]")));
    if (hour < 0) return QLatin1Char(':');
    for (qsizetype i = hour; i < timeFormat.size(); ++i) {
        const QChar c = timeFormat[i];
        if (c == u'm') break; // the minutes follow without a separator
        if (!c.isLetter() && !c.isSpace() && c != u'\'') return c;
    }
    return QLatin1Char(':');
}

// Zero padding keeps the fields' widths fixed: 9:05:03 and 7 ms become 09:05:03.007.
QString FormatSnapshotTime(const QTime& time, QChar separator) {
    const auto twoDigits = [](int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    return twoDigits(time.hour()) + separator + twoDigits(time.minute()) + separator +
           twoDigits(time.second()) + QLatin1Char('.') +
           QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0'));
}

QString SnapshotTimestamp() {
    return FormatSnapshotTime(QTime::currentTime(),
                              TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat)));
}

} // namespace varnek
