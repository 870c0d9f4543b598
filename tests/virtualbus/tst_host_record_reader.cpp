// Splitting the host's stream into records, however the stream is cut into reads.
#include "virtualbus/HostRecordReader.h"

#include <QTest>
#include <vector>

using namespace varnek::virtualbus;
using Bytes = std::vector<std::uint8_t>;

// Feeds a fixed 16-byte stream to a fresh HostRecordReader in pieces of a given size and expects
// the same five records each time, so the reader must hold a partial record between feeds. The
// caller's vector gathers the records over all feeds. A separate test checks that an unknown type
// byte ends decoding for good.
class HostRecordReaderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordsInAnyCut_data();
    void recordsInAnyCut();
    void unknownTypeBreaksTheStream();
};

namespace {

// A line record (750000 baud, 8 bits, one stop bit, mark), the address 01 with its mark, a
// space character, one without parity and a purge of both buffers.
const Bytes stream{'L', 0xB0, 0x71, 0x0B, 0x00, 8, 0, 3, '1', 0x01, '0', 0x00, 'C', 0x41, 'P', 3};

} // namespace

void HostRecordReaderTest::recordsInAnyCut_data() {
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("all at once") << int(stream.size());
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("in threes") << 3;
    // Reads of 5, 5, 5 and 1 bytes: the first ends right after the baud rate, and the last brings
    // only the purge mask.
    QTest::newRow("in fives") << 5;
}

void HostRecordReaderTest::recordsInAnyCut() {
    QFETCH(int, pieceSize);
    HostRecordReader reader;
    std::vector<HostRecord> records;
    for (std::size_t at = 0; at < stream.size(); at += std::size_t(pieceSize)) {
        const std::size_t size = std::min(std::size_t(pieceSize), stream.size() - at);
        // A feed that ends inside a record still returns true.
        QVERIFY(reader.feed({stream.data() + at, size}, records));
    }
    QCOMPARE(records.size(), 5u);
    QCOMPARE(records[0].kind, HostRecord::Kind::Line);
    // B0 71 0B 00, low byte first, is 0x000B71B0 = 750000.
    QCOMPARE(records[0].line, (LineRecord{750000, 8, 0, 3}));
    QCOMPARE(records[1].kind, HostRecord::Kind::Character);
    QCOMPARE(records[1].character.data, 0x01);
    QCOMPARE(records[1].character.ninthBit, NinthBit::One);
    QCOMPARE(records[2].character.data, 0x00);
    QCOMPARE(records[2].character.ninthBit, NinthBit::Zero);
    QCOMPARE(records[3].character.data, 0x41);
    QCOMPARE(records[3].character.ninthBit, NinthBit::None);
    QCOMPARE(records[4].kind, HostRecord::Kind::Purge);
    QCOMPARE(records[4].purgeMask, 3);
}

void HostRecordReaderTest::unknownTypeBreaksTheStream() {
    HostRecordReader reader;
    std::vector<HostRecord> records;
    const Bytes bytes{'0', 0x00, 'X', '0', 0x01};
    QVERIFY(!reader.feed(bytes, records));
    // The record before 'X' is kept; the one after it is not decoded.
    QCOMPARE(records.size(), 1u);
    // Even a well-formed record is refused now, and nothing is appended.
    QVERIFY(!reader.feed(Bytes{'0', 0x02}, records));
    QCOMPARE(records.size(), 1u);
}

QTEST_APPLESS_MAIN(HostRecordReaderTest)
#include "tst_host_record_reader.moc"
