// The snapshot time stamp "hh:nn:ss.zzz".
#include "runtime/Timestamp.h"

#include <QRegularExpression>
#include <QTest>
#include <QTime>

using namespace varnek;

// Checks formatting on fixed times, where the exact text is known, and the stamp of the running
// clock, where only the shape can be tested.
class TestTimestamp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void formats_data();
    void formats();
    void currentTimeHasTheShape();
};

void TestTimestamp::formats_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("text");
    QTest::newRow("midnight") << QTime(0, 0, 0, 0) << "00:00:00.000";
    // Single digits show the padding: two places for minutes and seconds, three for milliseconds,
    // so 7 becomes 007.
    QTest::newRow("afternoon pads") << QTime(14, 5, 9, 7) << "14:05:09.007";
    QTest::newRow("last millisecond") << QTime(23, 59, 59, 999) << "23:59:59.999";
}

void TestTimestamp::formats() {
    QFETCH(QTime, time);
    QFETCH(QString, text);
    QCOMPARE(FormatSnapshotTime(time), text);
}

void TestTimestamp::currentTimeHasTheShape() {
    // The anchors refuse extra text, and hours stop at 23.
    static const QRegularExpression shape(QStringLiteral("^([01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]\\.[0-9]{3}$"));
    const QString now = SnapshotTimestamp();
    QVERIFY2(shape.match(now).hasMatch(), qPrintable(now));
}

QTEST_APPLESS_MAIN(TestTimestamp)
#include "tst_timestamp.moc"
