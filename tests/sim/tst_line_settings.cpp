// Which line settings the module's receiver can read, and how a line shows in the trace.
#include "sim/LineSettings.h"

#include <QTest>

using namespace varnek::simulator;

class LineSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void moduleCanRead_data();
    void moduleCanRead();
    void describeLine_data();
    void describeLine();
};

void LineSettingsTest::moduleCanRead_data() {
    // QTest checks the type of every value against its column, so the rates in the rows need the u
    // suffix.
    QTest::addColumn<uint>("moduleBaud");
    QTest::addColumn<uint>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBitCode");
    QTest::addColumn<bool>("readable");

    QTest::newRow("exact rate") << 750000u << 750000u << 8 << 0 << true;
    // 3 % of 750000 is 22500, so 772500 is the highest rate still read; the limit itself belongs
    // to the range.
    QTest::newRow("3 % above") << 750000u << 772500u << 8 << 0 << true;
    QTest::newRow("just over 3 % above") << 750000u << 772501u << 8 << 0 << false;
    QTest::newRow("3 % below") << 750000u << 727500u << 8 << 0 << true;
    // The lower limit is 750000 - 22500 = 727500, also included.
    QTest::newRow("just over 3 % below") << 750000u << 727499u << 8 << 0 << false;
    QTest::newRow("AT89LP4052 rate at the standard module") << 750000u << 625000u << 8 << 0 << false;
    // The tolerance is taken from the module's own rate: 3 % of 625000 is 18750, far less than the
    // 125000 between the two rates.
    QTest::newRow("standard rate at the AT89LP4052 module") << 625000u << 750000u << 8 << 0 << false;
    QTest::newRow("AT89LP4052 rate at its module") << 625000u << 625000u << 8 << 0 << true;
    // A rate of 0 must come out as unreadable.
    QTest::newRow("no rate set") << 750000u << 0u << 8 << 0 << false;
    QTest::newRow("7 data bits") << 750000u << 750000u << 7 << 0 << false;
    // The stop-bit value is a code, not a count: 0 is one stop bit, 1 is one and a half, 2 is two.
    QTest::newRow("one and a half stop bits") << 750000u << 750000u << 8 << 1 << true;
    QTest::newRow("two stop bits") << 750000u << 750000u << 8 << 2 << false;
    QTest::newRow("unknown stop-bit code") << 750000u << 750000u << 8 << 9 << false;
}

void LineSettingsTest::moduleCanRead() {
    QFETCH(uint, moduleBaud);
    QFETCH(uint, baud);
    QFETCH(int, dataBits);
    QFETCH(int, stopBitCode);
    QFETCH(bool, readable);

    // The parity is the same in every row, so this table says nothing about its effect.
    const LineSettings line{baud, std::uint8_t(dataBits), std::uint8_t(stopBitCode),
                            std::uint8_t(ParityCode::Space)};
    // The namespace must be written out: inside the class the plain name finds the test slot of
    // the same name, which hides the function under test.
    QCOMPARE(varnek::simulator::moduleCanRead(line, moduleBaud), readable);
}

void LineSettingsTest::describeLine_data() {
    QTest::addColumn<uint>("baud");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBitCode");
    QTest::addColumn<int>("parityCode");
    QTest::addColumn<QString>("text");

    QTest::newRow("space") << 750000u << 8 << 0 << 4 << "750000 8 1 space";
    QTest::newRow("mark") << 625000u << 8 << 0 << 3 << "625000 8 1 mark";
    QTest::newRow("none, two stop bits") << 9600u << 8 << 2 << 0 << "9600 8 2 none";
    QTest::newRow("odd, one and a half") << 750000u << 7 << 1 << 1 << "750000 7 1.5 odd";
    QTest::newRow("even") << 750000u << 8 << 0 << 2 << "750000 8 1 even";
    // A stop-bit or parity code outside the known ones shows as a question mark, while the numbers
    // before it are still printed.
    QTest::newRow("unknown codes") << 1u << 8 << 5 << 9 << "1 8 ? ?";
}

void LineSettingsTest::describeLine() {
    QFETCH(uint, baud);
    QFETCH(int, dataBits);
    QFETCH(int, stopBitCode);
    QFETCH(int, parityCode);
    QFETCH(QString, text);

    const LineSettings line{baud, std::uint8_t(dataBits), std::uint8_t(stopBitCode),
                            std::uint8_t(parityCode)};
    // Qualified for the same reason as in moduleCanRead above.
    QCOMPARE(QString::fromStdString(varnek::simulator::describeLine(line)), text);
}

QTEST_APPLESS_MAIN(LineSettingsTest)
#include "tst_line_settings.moc"
