// The per-address snapshot wait: long enough for the frame, the answer and the adapter's latency
// timer at the baud rate, and short enough that a scan of all 256 addresses at the module's baud
// rates takes at most 4 s.
#include "module/LineTiming.h"
#include "protocol/Line.h"

#include <QTest>

class LineTimingTest : public QObject {
    Q_OBJECT

private slots:
    void coversTheLineAndTheLatency_data();
    void coversTheLineAndTheLatency();
    void scanOfAllAddressesFitsFourSeconds_data();
    void scanOfAllAddressesFitsFourSeconds();
};

void LineTimingTest::coversTheLineAndTheLatency_data() {
    QTest::addColumn<quint32>("baudRate");
    // 5 characters out and 50 back, 11 bits each, worked out by hand: 605 bits on the line.
    QTest::addColumn<double>("lineMs");
    QTest::newRow("standard controller") << quint32(750000) << 605.0 / 750.0;
    QTest::newRow("AT89LP4052") << quint32(625000) << 605.0 / 625.0;
    QTest::newRow("9600 baud") << quint32(9600) << 605.0 / 9.6;
    QTest::newRow("300 baud") << quint32(300) << 605.0 / 0.3;
    // No division by zero: as slow as one baud.
    QTest::newRow("zero") << quint32(0) << 605000.0;
}

void LineTimingTest::coversTheLineAndTheLatency() {
    QFETCH(quint32, baudRate);
    QFETCH(double, lineMs);
    const int waitMs = varnek::snapshotWaitMs(baudRate);
    QVERIFY2(waitMs >= lineMs + varnek::adapterLatencyTimerMs + 1,
             qPrintable(QStringLiteral("%1 ms at %2 baud").arg(waitMs).arg(baudRate)));
    // The margin stays a margin: never more than a few milliseconds beyond what the line needs.
    QVERIFY2(waitMs <= lineMs + varnek::adapterLatencyTimerMs + 10,
             qPrintable(QStringLiteral("%1 ms at %2 baud").arg(waitMs).arg(baudRate)));
}

void LineTimingTest::scanOfAllAddressesFitsFourSeconds_data() {
    QTest::addColumn<bool>("at89lp4052");
    QTest::newRow("standard controller") << false;
    QTest::newRow("AT89LP4052") << true;
}

void LineTimingTest::scanOfAllAddressesFitsFourSeconds() {
    QFETCH(bool, at89lp4052);
    const int waitMs = varnek::snapshotWaitMs(varnek::moduleBaudrate(at89lp4052));
    QVERIFY2(256 * waitMs <= 4000, qPrintable(QStringLiteral("%1 ms per address").arg(waitMs)));
    // A slower line never waits less.
    QVERIFY(varnek::snapshotWaitMs(varnek::moduleBaudrate(true)) >=
            varnek::snapshotWaitMs(varnek::moduleBaudrate(false)));
}

QTEST_APPLESS_MAIN(LineTimingTest)
#include "tst_line_timing.moc"
