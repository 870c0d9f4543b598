// The time stamp that ends the snapshot line: local time as "hh:nn:ss.zzz".
#pragma once

#include <QString>

class QTime;

namespace varnek {

// Two-digit hour 00 to 23, minutes and seconds, a full stop, three-digit milliseconds.
QString FormatSnapshotTime(const QTime& time);
QString SnapshotTimestamp(); // the current local time, formatted as above

} // namespace varnek
