// The time stamp that ends the snapshot line: local time as "hh:nn:ss.zzz", with the
// system's time separator in place of ":".
#pragma once

#include <QChar>
#include <QString>

class QTime;

namespace varnek {

// The separator between hours and minutes in a time format of the system's locale (such as
// "HH:mm:ss" or "H.mm"): the first character after the hour field that is neither a letter,
// a blank nor a quote. ":" when the format has none.
QChar TimeSeparatorOf(const QString& timeFormat);

// Two-digit hour 00 to 23, minutes and seconds with the separator between them, a full stop,
// three-digit milliseconds.
QString FormatSnapshotTime(const QTime& time, QChar separator);
QString SnapshotTimestamp(); // the current local time with the system's separator, formatted as above

} // namespace varnek
