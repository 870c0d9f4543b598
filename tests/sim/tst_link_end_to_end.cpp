// The program's link component against the simulator: TFTDIUSB finds the simulated adapter,
// opens it, sends frames the way the main window does and receives the module's replies.
#include "InProcessSimulator.h"
#include "link/FTDIUSB.h"

#include <QTest>
#include <vector>

using namespace varnek::simulator;
using namespace varnek::testing;
using Bytes = std::vector<std::uint8_t>;

Q_DECLARE_METATYPE(Bytes)

namespace {

// As the main window sends a frame: address with mark parity, then body and checksum with
// space parity, one synchronous single-byte write each.
void sendFrame(TFTDIUSB& link, std::uint8_t address, const Bytes& body) {
    link.SetParity(Parity_MARK);
    link.WriteData(1, &address);
    link.SetParity(Parity_SPACE);
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : body) {
        link.WriteData(1, &byte);
        sum = std::uint8_t(sum + byte);
    }
    link.WriteData(1, &sum);
}

QByteArray bytes(const Bytes& values) {
    return QByteArray(reinterpret_cast<const char*>(values.data()), qsizetype(values.size()));
}

} // namespace

class LinkEndToEndTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandAndReply_data();
    void commandAndReply();
};

void LinkEndToEndTest::commandAndReply_data() {
    QTest::addColumn<Bytes>("body");
    QTest::addColumn<Bytes>("reply");

    Bytes snapshot(50, 0x00);
    snapshot[0] = 0x06;
    snapshot[5] = 0x01; // Oi: the running light at its first place
    QTest::newRow("start") << Bytes{0x00, 0x00, 0x00} << Bytes{0x06};
    QTest::newRow("read program byte") << Bytes{0x00, 0x06, 0x02, 0xFF, 0x01} << Bytes{0x06, 0x00};
    QTest::newRow("write while protected") << Bytes{0x00, 0x05, 0x03, 0x23, 0x01, 0xAB} << Bytes{0x15};
    QTest::newRow("read variables") << Bytes{0x00, 0x08, 0x00} << snapshot;
}

void LinkEndToEndTest::commandAndReply() {
    QFETCH(Bytes, body);
    QFETCH(Bytes, reply);

    // Replies paced at the line rate, as the program meets them.
    InProcessSimulator simulator(AdapterServerSettings{});
    QCOMPARE(simulator.start(), QString());
    qputenv("XDG_RUNTIME_DIR", simulator.runtimeDirectory().toLocal8Bit());

    TFTDIUSB link;
    link.SetWordLength(Data_Bits_8);
    link.SetStopBits(Stop_Bits_1);
    link.SetParity(Parity_SPACE);
    link.SetRxEventCount(1);
    QByteArray received;
    link.OnRxCount = [&](TFTDIUSB* sender) {
        for (auto waiting = sender->RxDataCount(); waiting > 0; --waiting) {
            std::uint8_t byte = 0;
            if (sender->ReadData(1, &byte) == 1) received.append(char(byte));
        }
    };

    int index = -1;
    QTRY_VERIFY_WITH_TIMEOUT(link.Device_Count() > 0, 10000);
    for (std::uint32_t i = 0; i < link.Device_Count(); ++i)
        if (link.DeviceDescription(i) == QStringLiteral("Varnek RS485")) index = int(i);
    QVERIFY(index >= 0);
    QCOMPARE(link.DeviceSerialNumber(std::uint32_t(index)), QStringLiteral("VSIM0001"));

    link.SetDevice_Number(std::uint32_t(index));
    link.SetEnabled(true);
    QVERIFY(link.Enabled());
    link.SetBaudrate(750000);

    sendFrame(link, 0x01, body);
    QTRY_COMPARE_WITH_TIMEOUT(received.size(), qsizetype(reply.size()), 10000);
    QCOMPARE(received, bytes(reply));

    // The simulator saw the frame with the ninth bits the parity switch gave it.
    const QStringList trace = simulator.traceLines();
    QVERIFY(trace.contains(QStringLiteral("# line 750000 8 1 mark")));
    QVERIFY(trace.contains(QStringLiteral("> 01 M")));
    QCOMPARE(trace.filter(QRegularExpression(QStringLiteral("^> .. S$"))).size(), int(body.size()) + 1);

    link.SetEnabled(false);
    QVERIFY(!link.Enabled());
}

QTEST_GUILESS_MAIN(LinkEndToEndTest)
#include "tst_link_end_to_end.moc"
