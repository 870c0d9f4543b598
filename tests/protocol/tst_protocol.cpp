// The module protocol's own facts, checked against values written out independently here:
// every command row's code, payload length, reply count and log tag, the frame body builders,
// the checksum's wrap, and which replies count as a variable snapshot.
#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Snapshot.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace varnek;

// Holds the command table, the frame builders, the checksum and the snapshot decoder to literal
// values, so a changed constant in the headers fails here instead of being followed. Each _data
// function fills a table, and Qt Test runs the function of the same name once per row, which
// fetches the columns by name. Frame bodies are flattened to byte vectors by one helper; another
// builds a valid reply that the refusal rows then damage. The metatype declarations let byte
// vectors and command rows be stored in those columns.
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)
Q_DECLARE_METATYPE(varnek::CommandInfo)

namespace {

// Copies the bytes out, because the table row outlives the temporary FrameBody it is built from.
// The braces hold two pointers, which cannot become byte elements, so the vector's range
// constructor is chosen and not a two-element list.
std::vector<std::uint8_t> bodyOf(const FrameBody& body) {
    return {body.Bytes(), body.Bytes() + body.Count()};
}

// Turns bytes into text such as 00 05 03, so a failed comparison prints readable frames. toHex
// gives lower-case digits, hence the upper-casing to match the expected columns.
QByteArray hex(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()))
        .toHex(' ')
        .toUpper();
}

std::vector<std::uint8_t> goodSnapshot() {
    std::vector<std::uint8_t> reply(kSnapshotLength);
    // Each byte gets a value of its own, 0xA0 plus its index, up to 0xD1 at index 49, so a field
    // read from the wrong position cannot match by chance.
    for (int i = 0; i < kSnapshotLength; ++i)
        reply[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xA0 + i);
    reply[0] = 0x06;
    return reply;
}

} // namespace

class ProtocolTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandRow_data();
    void commandRow();
    void commandSetHasEachCodeOnce();
    void frameBody_data();
    void frameBody();
    void checksum_data();
    void checksum();
    void snapshot_data();
    void snapshot();
    void snapshotFields();
};

void ProtocolTest::commandRow_data() {
    QTest::addColumn<CommandInfo>("row");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("payloadLength");
    QTest::addColumn<int>("replyBytes");
    QTest::addColumn<QString>("logTag");
    QTest::addColumn<QString>("name");
    // The module's command set: code, payload length, reply bytes the module sends, log tag,
    // and the name a reader of the bus (the logic analyser's decoder) shows.
    QTest::newRow("start") << Command::start << 0 << 0 << 1 << "Run:  "
                           << "Start";
    QTest::newRow("stop") << Command::stop << 1 << 0 << 1 << "Stop:  "
                          << "Stop";
    QTest::newRow("single step") << Command::singleStep << 2 << 0 << 1 << "Single Step:  "
                                 << "Single step";
    QTest::newRow("write enable") << Command::writeEnable << 3 << 0 << 1 << "Write Enable:  "
                                  << "Write enable";
    QTest::newRow("write disable") << Command::writeDisable << 4 << 0 << 1 << "Write Disable:  "
                                   << "Write disable";
    QTest::newRow("program byte") << Command::programByte << 5 << 3 << 1 << "Write EEPROM:  "
                                  << "Program byte";
    QTest::newRow("read program byte") << Command::readProgramByte << 6 << 2 << 2 << "Read EEPROM:  "
                                       << "Read program byte";
    QTest::newRow("read variables") << Command::readVariables << 8 << 0 << 50 << ""
                                    << "Read variables";
    QTest::newRow("cycle time") << Command::cycleTime << 9 << 1 << 1 << "Task Zeit:  "
                                << "Cycle time";
    QTest::newRow("clear variables") << Command::clearVariables << 10 << 0 << 1 << "Clear Memory:  "
                                     << "Clear variables";
    QTest::newRow("set bit") << Command::setBit << 11 << 2 << 1 << "Setze Bit:  "
                             << "Set bit";
    QTest::newRow("set byte") << Command::setByte << 12 << 2 << 1 << "Setze Byte:  "
                              << "Set byte";
    QTest::newRow("external inputs") << Command::externalInputs << 13 << 1 << 1 << "Input Extern:  "
                                     << "External inputs";
    QTest::newRow("restart") << Command::restart << 14 << 0 << 1 << "Reset:  "
                             << "Restart";
}

void ProtocolTest::commandRow() {
    QFETCH(CommandInfo, row);
    QFETCH(int, code);
    QFETCH(int, payloadLength);
    QFETCH(int, replyBytes);
    QFETCH(QString, logTag);
    QCOMPARE(int(row.code), code);
    QCOMPARE(int(row.payloadLength), payloadLength);
    QCOMPARE(int(row.replyBytes), replyBytes);
    QCOMPARE(QString::fromStdU16String(std::u16string(row.logTag)), logTag);
    QFETCH(QString, name);
    QCOMPARE(QString::fromUtf8(row.name.data(), qsizetype(row.name.size())), name);
}

void ProtocolTest::commandSetHasEachCodeOnce() {
    // Codes 0 to 14 but 7, which neither program sends, each once.
    std::vector<int> codes;
    for (const CommandInfo& row : kCommandSet)
        codes.push_back(row.code);
    // Sorting makes the check independent of the table's order; a code listed twice or left out
    // still makes the vectors differ.
    std::sort(codes.begin(), codes.end());
    QCOMPARE(codes, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}));
    QCOMPARE(QString::fromStdU16String(std::u16string(kDownloadLogTag)), QString("Write EEPROM File:  "));
}

void ProtocolTest::frameBody_data() {
    QTest::addColumn<std::vector<std::uint8_t>>("body");
    QTest::addColumn<QByteArray>("expected");
    // The expected text shows the layout: a zero byte, the command code, the payload length, then
    // the payload. With no payload the length byte is still there, as zero.
    QTest::newRow("start has no payload")
        << bodyOf(FrameBody(CommandCode::start, 0)) << QByteArray("00 00 00");
    QTest::newRow("read variables") << bodyOf(ReadVariablesBody()) << QByteArray("00 08 00");
    // The address 0x0123 goes in as 0x23 then 0x01, and the length 3 counts both address bytes and
    // the data byte.
    QTest::newRow("program byte: address low, high, data")
        << bodyOf(ProgramByteBody(0x23, 0x01, 0xAB)) << QByteArray("00 05 03 23 01 AB");
    QTest::newRow("read program byte: address low, high")
        << bodyOf(ReadProgramByteBody(0x34, 0x12)) << QByteArray("00 06 02 34 12");
    // Filled by hand to cover Add: the length 1 is given at construction, and the single Add
    // supplies the byte 0x81 behind it. Code 13 appears as 0D.
    FrameBody externalInputs(CommandCode::externalInputs, 1);
    externalInputs.Add(0x81);
    QTest::newRow("one payload byte") << bodyOf(externalInputs) << QByteArray("00 0D 01 81");
}

void ProtocolTest::frameBody() {
    QFETCH(std::vector<std::uint8_t>, body);
    QFETCH(QByteArray, expected);
    QCOMPARE(hex(body), expected);
}

void ProtocolTest::checksum_data() {
    QTest::addColumn<std::vector<std::uint8_t>>("body");
    QTest::addColumn<int>("sum");
    QTest::newRow("no payload: the command code") << bodyOf(FrameBody(CommandCode::stop, 0)) << 0x01;
    QTest::newRow("read variables") << bodyOf(ReadVariablesBody()) << 0x08;
    // The sum runs over the whole body: 0 + 5 + 3 + 0x23 + 0x01 + 0xAB is 215, or 0xD7, which
    // still fits in one byte.
    QTest::newRow("program byte AB at 0123") << bodyOf(ProgramByteBody(0x23, 0x01, 0xAB)) << 0xD7;
    QTest::newRow("read program byte at 1234") << bodyOf(ReadProgramByteBody(0x34, 0x12)) << 0x4E;
    // 5 + 3 + 255 + 0 + 255 is 518, and taking off 2 * 256 leaves 6.
    QTest::newRow("sum 518 wraps to 06") << bodyOf(ProgramByteBody(0xFF, 0x00, 0xFF)) << 0x06;
    // Plain bytes instead of a built frame, so that the sum lands exactly on 256 and the result
    // must be zero.
    QTest::newRow("sum 256 wraps to 00") << std::vector<std::uint8_t>{0x00, 0x80, 0x80} << 0x00;
}

void ProtocolTest::checksum() {
    QFETCH(std::vector<std::uint8_t>, body);
    QFETCH(int, sum);
    QCOMPARE(int(FrameChecksum(body.data(), static_cast<std::uint8_t>(body.size()))), sum);
}

void ProtocolTest::snapshot_data() {
    QTest::addColumn<std::vector<std::uint8_t>>("reply");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("50 bytes after the acknowledge") << goodSnapshot() << true;
    // Starts from a fresh copy of the valid reply and changes one thing, as the two length rows
    // below do, so a failing row shows which condition was missed.
    auto refused = goodSnapshot();
    refused[0] = 0x15;
    QTest::newRow("refusal instead of the acknowledge") << refused << false;
    auto shortReply = goodSnapshot();
    shortReply.pop_back();
    QTest::newRow("one byte short") << shortReply << false;
    auto longReply = goodSnapshot();
    longReply.push_back(0x00);
    QTest::newRow("one byte too many") << longReply << false;
    QTest::newRow("empty") << std::vector<std::uint8_t>{} << false;
    QTest::newRow("the acknowledge alone") << std::vector<std::uint8_t>{0x06} << false;
}

void ProtocolTest::snapshot() {
    QFETCH(std::vector<std::uint8_t>, reply);
    QFETCH(bool, accepted);
    QCOMPARE(decodeSnapshot(reply).has_value(), accepted);
}

void ProtocolTest::snapshotFields() {
    // ST, Ie, Ii, Oo, Oi, Mo, Mi at bytes 1 to 7, the 42 variables from byte 8.
    const auto reply = goodSnapshot();
    const auto decoded = decodeSnapshot(reply);
    // Leaves the test when nothing was decoded, so the lines below never dereference an empty
    // optional.
    QVERIFY(decoded);
    QCOMPARE(int(decoded->status()), 0xA1);
    QCOMPARE(int(decoded->externalInputs()), 0xA2);
    QCOMPARE(int(decoded->inputs()), 0xA3);
    QCOMPARE(int(decoded->outputs()), 0xA5);
    // The bytes array leaves out the acknowledge, so its index is one less than the position in
    // the reply: bytes[3] is reply byte 4, 0xA4, and bytes[6] is reply byte 7, 0xA7.
    QCOMPARE(int(decoded->bytes[3]), 0xA4);
    QCOMPARE(int(decoded->bytes[6]), 0xA7);
    QCOMPARE(decoded->variables.size(), std::size_t(42));
    QCOMPARE(int(decoded->variables.front()), 0xA8);
    // The last of 42 variables starting at byte 8 is byte 49, hence 0xD1; 8 + 42 also accounts for
    // the full 50 bytes.
    QCOMPARE(int(decoded->variables.back()), 0xA0 + 49);
    // The positions the history and the window read the snapshot's bytes at.
    const std::vector<int> positions{
        SnapshotIndex::acknowledge, SnapshotIndex::status,      SnapshotIndex::externalInputs,
        SnapshotIndex::inputs,      SnapshotIndex::outputLatch, SnapshotIndex::outputs,
        SnapshotIndex::markersOut,  SnapshotIndex::markersIn,   SnapshotIndex::firstVariable};
    // These positions count the acknowledge as 0, unlike the decoded bytes array and the names
    // below, where ST is at 0.
    QCOMPARE(positions, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    QCOMPARE(SnapshotBytes{}.size(), std::size_t(50));
    QCOMPARE(kSnapshotByteNames[0], std::string_view("ST"));
    QCOMPARE(kSnapshotByteNames[6], std::string_view("Mi"));
}

QTEST_APPLESS_MAIN(ProtocolTest)
#include "tst_protocol.moc"
