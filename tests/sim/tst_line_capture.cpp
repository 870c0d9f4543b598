// The simulator's line capture: the waveform of each character in the VCD file, the times in
// the line's own time and in real time, and a file of that name replaced only by a complete
// capture.
#include "sim/LineCapture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace varnek::simulator;
using namespace std::chrono_literals;

namespace {

// The value changes after the header, "#200 0! #213 1!", without the closing time.
QString changes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("(no file)");
    const QString text = QString::fromLatin1(file.readAll());
    QStringList lines = text.section(QStringLiteral("$enddefinitions $end\n"), 1)
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!lines.isEmpty()) lines.removeLast();
    return lines.join(QLatin1Char(' '));
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

} // namespace

class LineCaptureTest : public QObject {
    Q_OBJECT
private slots:
    // In the line's own time: the host's address byte 01 (ninth bit 1) from 20 us on, then the
    // module's 06 a turnaround of 10 us after its stop bit. Ticks of 100 ns; wire ! the host's,
    // " the module's.
    void waveform_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("expected");
        // Bits of 13.33 ticks: 01 is start 0, bit 0 high, bits 1-7 low, ninth bit high; the host's
        // character ends at 346.67, the module starts at 446.67; 06 has bits 1 and 2 high.
        QTest::newRow("750000 baud")
            << 750000 << "#0 1! 1\" #200 0! #213 1! #227 0! #320 1! #447 0\" #473 1\" #500 0\" #580 1\"";
        // Bits of 16 ticks: the host's character ends at 376, the module starts at 476.
        QTest::newRow("625000 baud")
            << 625000 << "#0 1! 1\" #200 0! #216 1! #232 0! #344 1! #476 0\" #508 1\" #540 0\" #636 1\"";
    }
    void waveform() {
        QFETCH(int, baud);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bus.vcd"));
        LineCapture capture(false, 750000, LineCapture::Clock::now());
        QCOMPARE(capture.open(path.toStdString()), std::string());
        LineSettings line;
        line.baud = std::uint32_t(baud);
        line.parityCode = std::uint8_t(ParityCode::Mark);
        capture.lineSettings(line);
        capture.hostCharacter({0x01, NinthBit::One}, LineCapture::Clock::now());
        const std::uint8_t acknowledge = 0x06;
        capture.moduleCharacters({&acknowledge, 1}, LineCapture::Clock::now());
        QCOMPARE(capture.finish(), std::string());
        QFETCH(QString, expected);
        QCOMPARE(changes(path), expected);
        QVERIFY(contents(path).contains("$timescale 100 ns $end"));
    }

    // In real time a character starts when it is received, or when the wire is free; the
    // module's answer never before a turnaround after the host's last stop bit.
    void realTime() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bus.vcd"));
        const auto start = LineCapture::Clock::now();
        LineCapture capture(true, 625000, start);
        QCOMPARE(capture.open(path.toStdString()), std::string());
        // Two characters received together at 1 ms: the second starts as the first has ended
        // (11 bits of 1.6 us), the reply at 1 ms + 2 x 17.6 us + 10 us.
        capture.hostCharacter({0x00, NinthBit::Zero}, start + 1ms);
        capture.hostCharacter({0x00, NinthBit::Zero}, start + 1ms);
        const std::uint8_t acknowledge = 0x00;
        capture.moduleCharacters({&acknowledge, 1}, start + 1ms);
        // Queued at 5 ms on an idle wire: it starts then.
        capture.moduleCharacters({&acknowledge, 1}, start + 5ms);
        QCOMPARE(capture.finish(), std::string());
        QCOMPARE(changes(path),
                 QStringLiteral("#0 1! 1\" #10000 0! #10160 1! #10176 0! #10336 1! #10452 0\" #10612 1\" "
                                "#50000 0\" #50160 1\""));
    }

    // A file of that name is replaced only once the capture is complete; a capture that is
    // never finished (the simulator failed) leaves it as it was and no part file behind.
    void replacesOnlyWhenComplete() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bus.vcd"));
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old capture") == 11);
        }
        {
            LineCapture unfinished(false, 750000, LineCapture::Clock::now());
            QCOMPARE(unfinished.open(path.toStdString()), std::string());
            unfinished.hostCharacter({0x01, NinthBit::One}, LineCapture::Clock::now());
        }
        QCOMPARE(contents(path), QByteArray("old capture"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));

        LineCapture capture(false, 750000, LineCapture::Clock::now());
        QCOMPARE(capture.open(path.toStdString()), std::string());
        capture.hostCharacter({0x01, NinthBit::One}, LineCapture::Clock::now());
        QCOMPARE(contents(path), QByteArray("old capture"));
        QCOMPARE(capture.finish(), std::string());
        QVERIFY(contents(path).startsWith("$version varnek-sim line capture $end"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".part")));
    }

    void folderMissing() {
        QTemporaryDir dir;
        const std::string path = dir.filePath(QStringLiteral("missing/bus.vcd")).toStdString();
        LineCapture capture(false, 750000, LineCapture::Clock::now());
        const std::string error = capture.open(path);
        QVERIFY2(error.find("cannot create the line capture " + path + ".part") == 0, error.c_str());
    }
};

QTEST_APPLESS_MAIN(LineCaptureTest)
#include "tst_line_capture.moc"
