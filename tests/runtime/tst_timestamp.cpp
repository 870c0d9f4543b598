// The snapshot time stamp "hh:nn:ss.zzz" and the system's time separator in it.
#include "runtime/Timestamp.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QTime>

using namespace varnek;

// Checks the time stamp in three stages: laying out a given time with a given separator, picking
// the separator out of a time format, and the finished stamp for the current time. The first two
// use fixed tables, so their expected results do not depend on the machine; the last reads the
// system locale and the clock and can therefore test only the shape.
class TimestampTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formats_data();
    void formats();
    void separatorComesFromTheTimeFormat_data();
    void separatorComesFromTheTimeFormat();
    void currentTimeHasTheShape();
};

void TimestampTest::formats_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight") << QTime(0, 0, 0, 0) << ":"
                              << "00:00:00.000";
    QTest::newRow("afternoon pads") << QTime(14, 5, 9, 7) << ":"
                                    << "14:05:09.007";
    QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << ":"
                                      << "23:59:59.999";
    // Only the separators between hours, minutes and seconds change; the full stop before the
    // milliseconds is fixed, so here all three look alike.
    QTest::newRow("full stop as separator") << QTime(14, 5, 9, 7) << "."
                                            << "14.05.09.007";
}

void TimestampTest::formats() {
    QFETCH(QTime, time);
    QFETCH(QString, separator);
    QFETCH(QString, text);
    QCOMPARE(FormatSnapshotTime(time, separator.at(0)), text);
}

void TimestampTest::separatorComesFromTheTimeFormat_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("separator");
    QTest::newRow("colon") << "HH:mm:ss"
                           << ":";
    QTest::newRow("full stop") << "H.mm"
                               << ".";
    QTest::newRow("twelve-hour clock") << "h:mm AP"
                                       << ":";
    QTest::newRow("quoted letter between") << "HH 'h' mm"
                                           << ":";
    QTest::newRow("nothing between") << "HHmm"
                                     << ":";
    // The full stop here stands between minutes and seconds, not after an hour, so it is passed
    // over and the default colon is expected.
    QTest::newRow("no hour") << "mm.ss"
                             << ":";
    QTest::newRow("empty") << ""
                           << ":";
}

void TimestampTest::separatorComesFromTheTimeFormat() {
    QFETCH(QString, format);
    QFETCH(QString, separator);
    QCOMPARE(TimeSeparatorOf(format), separator.at(0));
}

void TimestampTest::currentTimeHasTheShape() {
    // Without escaping, a full stop as separator would match any character in the pattern below,
    // and a wrong separator would pass.
    const QString separator = QRegularExpression::escape(
        QString(TimeSeparatorOf(QLocale::system().timeFormat(QLocale::ShortFormat))));
    const QRegularExpression shape(
        QStringLiteral("^([01][0-9]|2[0-3])%1[0-5][0-9]%1[0-5][0-9]\\.[0-9]{3}$").arg(separator));
    const QString now = SnapshotTimestamp();
    QVERIFY2(shape.match(now).hasMatch(), qPrintable(now));
}

QTEST_APPLESS_MAIN(TimestampTest)
#include "tst_timestamp.moc"
