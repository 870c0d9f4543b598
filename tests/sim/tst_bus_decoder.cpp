// Frame recognition as the module sees the bus: every wire example the program produces is a
// frame, every broken or foreign frame is dropped without disturbing the next one.
#include "sim/BusDecoder.h"

#include <QTest>
#include <vector>

using namespace varnek::simulator;

namespace {

// One character on the bus: data and ninth bit.
struct Character {
    std::uint8_t data;
    // Set on the address character alone in a well-formed frame. The rows with misplaced marks
    // build their wire by hand to break this.
    bool mark;
};
using Wire = std::vector<Character>;

// The program's way: address with mark, body and checksum with space.
Wire frameOf(std::uint8_t address, std::vector<std::uint8_t> body) {
    // The address goes on the wire but is left out of the checksum, so the same body ends in the
    // same sum for any module.
    Wire wire{{address, true}};
    std::uint8_t sum = 0;
    for (const std::uint8_t byte : body) {
        wire.push_back({byte, false});
        // The addition is done in int, and the cast keeps the low eight bits: 0x08 + 0xFF = 0x107
        // becomes 0x07.
        sum = std::uint8_t(sum + byte);
    }
    wire.push_back({sum, false});
    return wire;
}

// No checksum is added here: the caller writes it as the last value of rest, or gives a wrong one,
// or leaves it out. The expected sums are thus literal numbers that do not depend on frameOf.
Wire spaced(std::uint8_t address, std::vector<std::uint8_t> rest) {
    Wire wire{{address, true}};
    for (const std::uint8_t byte : rest)
        wire.push_back({byte, false});
    return wire;
}

// The decoder is taken by reference and keeps its state between calls, so one wire can be cut over
// several calls, and what a broken frame leaves behind meets the next wire.
std::vector<Frame> feed(BusDecoder& decoder, const Wire& wire) {
    std::vector<Frame> frames;
    for (const Character& character : wire)
        if (auto frame = decoder.receive(character.data, character.mark)) frames.push_back(std::move(*frame));
    return frames;
}

} // namespace

// QTest needs these metatypes to store the values in addColumn and to read them back with QFETCH.
Q_DECLARE_METATYPE(Wire)
Q_DECLARE_METATYPE(std::vector<std::uint8_t>)

class BusDecoderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wireExamplesAreFrames_data();
    void wireExamplesAreFrames();
    void brokenFramesAreDropped_data();
    void brokenFramesAreDropped();
    void garbledCharacterLosesTheFrame();
    void codesWithoutFixedLengthAreReadByTheirLength();
};

void BusDecoderTest::wireExamplesAreFrames_data() {
    QTest::addColumn<int>("moduleAddress");
    QTest::addColumn<Wire>("wire");
    QTest::addColumn<int>("command");
    QTest::addColumn<std::vector<std::uint8_t>>("payload");

    // Exactly the bytes the program puts on the bus for these commands.
    QTest::newRow("start to module 1")
        << 1 << spaced(0x01, {0x00, 0x00, 0x00, 0x00}) << 0 << std::vector<std::uint8_t>{};
    QTest::newRow("stop to module 1")
        << 1 << spaced(0x01, {0x00, 0x01, 0x00, 0x01}) << 1 << std::vector<std::uint8_t>{};
    // The address goes low byte first, so 0x0123 is sent as 23 01. Sum: 05 + 03 + 23 + 01 + AB =
    // D7.
    QTest::newRow("write AB at 0123") << 1 << spaced(0x01, {0x00, 0x05, 0x03, 0x23, 0x01, 0xAB, 0xD7}) << 5
                                      << std::vector<std::uint8_t>{0x23, 0x01, 0xAB};
    // The sum passes 0xFF twice: 08 + FF gives 107, kept as 07, then 07 + FF gives 106, kept as
    // 06.
    QTest::newRow("write FF at 00FF to module 2, sum wraps")
        << 2 << spaced(0x02, {0x00, 0x05, 0x03, 0xFF, 0x00, 0xFF, 0x06}) << 5
        << std::vector<std::uint8_t>{0xFF, 0x00, 0xFF};
    QTest::newRow("read variables to module 255")
        << 255 << spaced(0xFF, {0x00, 0x08, 0x00, 0x08}) << 8 << std::vector<std::uint8_t>{};
    QTest::newRow("write 171 at 300") << 1 << spaced(0x01, {0x00, 0x05, 0x03, 0x2C, 0x01, 0xAB, 0xE0}) << 5
                                      << std::vector<std::uint8_t>{0x2C, 0x01, 0xAB};
    QTest::newRow("read program byte 1FF") << 1 << spaced(0x01, {0x00, 0x06, 0x02, 0xFF, 0x01, 0x08}) << 6
                                           << std::vector<std::uint8_t>{0xFF, 0x01};
    QTest::newRow("external inputs 81")
        << 1 << spaced(0x01, {0x00, 0x0D, 0x01, 0x81, 0x8F}) << 13 << std::vector<std::uint8_t>{0x81};
    // 300 is 0x12C, and the single payload byte holds its low part, 0x2C.
    QTest::newRow("cycle time 300 as 2C")
        << 1 << spaced(0x01, {0x00, 0x09, 0x01, 0x2C, 0x36}) << 9 << std::vector<std::uint8_t>{0x2C};
    QTest::newRow("write 0 at -1") << 1 << spaced(0x01, {0x00, 0x05, 0x03, 0xFF, 0x00, 0x00, 0x07}) << 5
                                   << std::vector<std::uint8_t>{0xFF, 0x00, 0x00};
    QTest::newRow("set bit") << 1 << frameOf(0x01, {0x00, 0x0B, 0x02, 0x11, 0x01}) << 11
                             << std::vector<std::uint8_t>{0x11, 0x01};
    QTest::newRow("restart") << 1 << frameOf(0x01, {0x00, 0x0E, 0x00}) << 14 << std::vector<std::uint8_t>{};
}

void BusDecoderTest::wireExamplesAreFrames() {
    QFETCH(int, moduleAddress);
    QFETCH(Wire, wire);
    QFETCH(int, command);
    QFETCH(std::vector<std::uint8_t>, payload);

    BusDecoder decoder(static_cast<std::uint8_t>(moduleAddress));
    const std::vector<Frame> frames = feed(decoder, wire);
    QCOMPARE(frames.size(), 1u);
    QCOMPARE(int(frames[0].command), command);
    QCOMPARE(frames[0].payload, payload);
}

void BusDecoderTest::brokenFramesAreDropped_data() {
    QTest::addColumn<Wire>("wire");

    // The checksum is right for this body, so the address must be the reason for the drop.
    QTest::newRow("another address") << frameOf(0x02, {0x00, 0x01, 0x00});
    // The body adds up to 0x01, but 0x02 is sent.
    QTest::newRow("wrong checksum") << spaced(0x01, {0x00, 0x01, 0x00, 0x02});
    // Command 0 takes no payload. frameOf supplies a matching checksum, so the length byte alone
    // makes this frame wrong.
    QTest::newRow("length too long for the command") << frameOf(0x01, {0x00, 0x00, 0x01, 0x00});
    QTest::newRow("length too short for the command") << frameOf(0x01, {0x00, 0x05, 0x02, 0x00, 0x00});
    QTest::newRow("body byte 0 not zero") << frameOf(0x01, {0x01, 0x01, 0x00});
    QTest::newRow("address without its mark")
        << Wire{{0x01, false}, {0x00, false}, {0x01, false}, {0x00, false}, {0x01, false}};
    // The marked character has the value of the module's own address. Even if it is taken as a new
    // start, the two characters after it are too few for a frame.
    QTest::newRow("mark inside the body")
        << Wire{{0x01, true}, {0x00, false}, {0x01, true}, {0x00, false}, {0x01, false}};
    // 0x01 is the correct sum; just its ninth bit is wrong.
    QTest::newRow("mark on the checksum")
        << Wire{{0x01, true}, {0x00, false}, {0x01, false}, {0x00, false}, {0x01, true}};
    // Three payload bytes are announced and one arrives, so the decoder is left in the middle of a
    // frame when the next address comes.
    QTest::newRow("frame cut short") << spaced(0x01, {0x00, 0x05, 0x03, 0x23});
}

void BusDecoderTest::brokenFramesAreDropped() {
    QFETCH(Wire, wire);
    BusDecoder decoder(0x01);
    QVERIFY(feed(decoder, wire).empty());

    // The module is back waiting for an address: the next proper frame is read.
    const std::vector<Frame> after = feed(decoder, frameOf(0x01, {0x00, 0x06, 0x02, 0x34, 0x12}));
    QCOMPARE(after.size(), 1u);
    QCOMPARE(int(after[0].command), 6);
    QCOMPARE(after[0].payload, (std::vector<std::uint8_t>{0x34, 0x12}));
}

void BusDecoderTest::garbledCharacterLosesTheFrame() {
    BusDecoder decoder(0x01);
    // The checksum 0x00 would complete the frame if the garbled character were merely skipped.
    QVERIFY(feed(decoder, spaced(0x01, {0x00, 0x00, 0x00})).empty());
    // Without this call the decoder would still be waiting for the checksum, and the 0x00 below
    // would complete the frame.
    decoder.abandonFrame();
    QVERIFY(feed(decoder, Wire{{0x00, false}}).empty());
    QCOMPARE(feed(decoder, frameOf(0x01, {0x00, 0x00, 0x00})).size(), 1u);
}

// Code 7 has no length of its own to check against, so the length byte 2 decides where the payload
// ends. The sum 07 + 02 + AA + 55 = 0x108 is sent as 0x08.
void BusDecoderTest::codesWithoutFixedLengthAreReadByTheirLength() {
    BusDecoder decoder(0x01);
    const std::vector<Frame> frames = feed(decoder, frameOf(0x01, {0x00, 0x07, 0x02, 0xAA, 0x55}));
    QCOMPARE(frames.size(), 1u);
    QCOMPARE(int(frames[0].command), 7);
    QCOMPARE(frames[0].payload, (std::vector<std::uint8_t>{0xAA, 0x55}));
}

QTEST_APPLESS_MAIN(BusDecoderTest)
#include "tst_bus_decoder.moc"
