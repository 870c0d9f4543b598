// The simulated module: the reply of every command, write protection, exact program memory,
// the snapshot layout, the variable commands, restart and the running light.
#include "sim/ModuleSimulator.h"

#include <QTest>
#include <vector>

using namespace varnek::simulator;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Lets QTest carry Bytes in the data columns.
Q_DECLARE_METATYPE(Bytes)

namespace {

// The clock's zero point. The tests hand the module times counted from here instead of waiting, so
// the results do not depend on how fast the test runs.
const ModuleSimulator::Clock::time_point start{};

// Builds the decoded frame directly, without address, length or checksum, because the module is
// tested here apart from the bus decoder.
Frame frame(std::uint8_t command, Bytes payload = {}) {
    return Frame{command, std::move(payload)};
}

} // namespace

class ModuleSimulatorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replyOfEachCommand_data();
    void replyOfEachCommand();
    void writeProtection();
    void programMemoryIsExactAtEveryAddress();
    void wornCellReadsBackWithBitZeroInverted();
    void snapshotLayout();
    void setBit_data();
    void setBit();
    void setByteBeyondTheVariablesIsHarmless();
    void clearAndRestart();
    void runningLight();
    void cycleTimeSetsTheLightsPace();
    void fixedOutputsStayPut();
    void movingInputsAndOutputsThatFollow_data();
    void movingInputsAndOutputsThatFollow();
};

// Command 5 has no row because its answer depends on the write protection; writeProtection covers
// it. A length of 0 means that the module stays silent.
void ModuleSimulatorTest::replyOfEachCommand_data() {
    QTest::addColumn<int>("command");
    QTest::addColumn<Bytes>("payload");
    QTest::addColumn<int>("replyLength");

    QTest::newRow("0 run") << 0 << Bytes{} << 1;
    QTest::newRow("1 stop") << 1 << Bytes{} << 1;
    QTest::newRow("2 single step") << 2 << Bytes{} << 1;
    QTest::newRow("3 unprotect") << 3 << Bytes{} << 1;
    QTest::newRow("4 protect") << 4 << Bytes{} << 1;
    QTest::newRow("6 read program byte") << 6 << Bytes{0x00, 0x00} << 2;
    QTest::newRow("7 no reply") << 7 << Bytes{} << 0;
    // 50 bytes are the acknowledge, seven state bytes and 42 variables.
    QTest::newRow("8 read variables") << 8 << Bytes{} << 50;
    QTest::newRow("9 cycle time") << 9 << Bytes{5} << 1;
    QTest::newRow("10 clear variables") << 10 << Bytes{} << 1;
    QTest::newRow("11 set bit") << 11 << Bytes{3, 1} << 1;
    QTest::newRow("12 set byte") << 12 << Bytes{3, 0x44} << 1;
    QTest::newRow("13 external inputs") << 13 << Bytes{0x81} << 1;
    QTest::newRow("14 restart") << 14 << Bytes{} << 1;
    QTest::newRow("15 unknown") << 15 << Bytes{} << 0;
    QTest::newRow("255 unknown") << 255 << Bytes{} << 0;
}

void ModuleSimulatorTest::replyOfEachCommand() {
    QFETCH(int, command);
    QFETCH(Bytes, payload);
    QFETCH(int, replyLength);

    ModuleSimulator module({}, start);
    const Bytes reply = module.execute(frame(std::uint8_t(command), payload), start);
    QCOMPARE(int(reply.size()), replyLength);
    // A silent command returns an empty vector, which must not be indexed.
    if (replyLength > 0) QCOMPARE(reply[0], ModuleSimulator::acknowledge);
}

// A new module starts protected: a write is answered with 0x15 and leaves the memory unchanged.
// Command 3 opens the memory and command 4 closes it again.
void ModuleSimulatorTest::writeProtection() {
    ModuleSimulator module({}, start);
    const Frame write = frame(5, {0x23, 0x01, 0xAB});
    const Frame read = frame(6, {0x23, 0x01});

    QCOMPARE(module.execute(write, start), Bytes{0x15});
    QCOMPARE(module.execute(read, start), (Bytes{0x06, 0x00}));

    module.execute(frame(3), start);
    QCOMPARE(module.execute(write, start), Bytes{0x06});
    QCOMPARE(module.execute(read, start), (Bytes{0x06, 0xAB}));

    module.execute(frame(4), start);
    // The value differs from the stored 0xAB, so the read below would show a write that was
    // refused in the reply but carried out all the same.
    QCOMPARE(module.execute(frame(5, {0x23, 0x01, 0x11}), start), Bytes{0x15});
    QCOMPARE(module.execute(read, start), (Bytes{0x06, 0xAB}));
}

void ModuleSimulatorTest::wornCellReadsBackWithBitZeroInverted() {
    ModuleSettings settings;
    settings.wornCell = 0x0124;
    ModuleSimulator module(settings, start);
    module.execute(frame(3), start);
    // These are the low address bytes; with the high byte 0x01 they name the worn cell 0x0124 and
    // its two neighbours, which must stay unaffected.
    for (const std::uint8_t address : {0x23, 0x24, 0x25})
        QCOMPARE(module.execute(frame(5, {address, 0x01, 0xAA}), start), Bytes{0x06});
    QCOMPARE(module.execute(frame(6, {0x23, 0x01}), start), (Bytes{0x06, 0xAA}));
    // 0xAA with bit 0 inverted is 0xAB.
    QCOMPARE(module.execute(frame(6, {0x24, 0x01}), start), (Bytes{0x06, 0xAB}));
    QCOMPARE(module.execute(frame(6, {0x25, 0x01}), start), (Bytes{0x06, 0xAA}));
    QCOMPARE(module.programMemory()[0x0124], 0xAA); // written as sent; only reading it is wrong
}

void ModuleSimulatorTest::programMemoryIsExactAtEveryAddress() {
    ModuleSimulator module({}, start);
    module.execute(frame(3), start);
    // A pattern that differs between an address and its neighbours, its byte swap and its wrap.
    const auto pattern = [](std::size_t address) {
        // The second term makes the high address byte count: 7 * 256 has a low byte of 0, so
        // without it 0x0100 would get the same value as 0x0000. With it, 0x0000 gives 0x5A, 0x0001
        // gives 0x5D and 0x0100 gives 0x57.
        return std::uint8_t((address * 7 + address / 256 * 13) ^ 0x5A);
    };
    for (std::size_t address = 0; address < ModuleSimulator::programSize; ++address)
        QCOMPARE(module.execute(
                     frame(5, {std::uint8_t(address), std::uint8_t(address >> 8), pattern(address)}), start),
                 Bytes{0x06});
    // Reading starts after the last write, so a write that landed in a wrong cell and overwrote an
    // earlier value is found too.
    for (std::size_t address = 0; address < ModuleSimulator::programSize; ++address) {
        const Bytes reply =
            module.execute(frame(6, {std::uint8_t(address), std::uint8_t(address >> 8)}), start);
        // Compared by hand so that a failure names the address.
        if (reply != (Bytes{0x06, pattern(address)}))
            QFAIL(qPrintable(QStringLiteral("address %1").arg(address)));
    }
    QCOMPARE(module.programMemory()[0xFFFF], pattern(0xFFFF));
}

void ModuleSimulatorTest::snapshotLayout() {
    // Stopped, so that the outputs keep their first state, and with inputs that differ from the
    // external 0x81 below, so that swapped snapshot bytes would be noticed.
    ModuleSimulator module({.startRunning = false, .inputs = 0x5A, .fixedOutputs = std::nullopt}, start);
    module.execute(frame(13, {0x81}), start);
    module.execute(frame(3), start);
    // Each variable gets its own value, 0xC0 to 0xE9, so a shifted or exchanged variable shows.
    for (std::uint8_t variable = 0; variable < 42; ++variable)
        module.execute(frame(12, {variable, std::uint8_t(0xC0 + variable)}), start);

    const Bytes snapshot = module.execute(frame(8), start);
    // Must hold before the bytes are read by index; QCOMPARE leaves the test function when it
    // fails.
    QCOMPARE(snapshot.size(), 50u);
    QCOMPARE(snapshot[0], 0x06);                                // acknowledge
    QCOMPARE(snapshot[1], ModuleSimulator::statusWriteEnabled); // ST: stopped, memory open
    QCOMPARE(snapshot[2], 0x81);                                // Ie
    QCOMPARE(snapshot[3], 0x5A);                                // Ii
    QCOMPARE(snapshot[4], 0x00);                                // Oo
    QCOMPARE(snapshot[5], 0x01);                                // Oi: the light at its first place
    QCOMPARE(snapshot[6], 0x00);                                // Mo
    QCOMPARE(snapshot[7], 0x00);                                // Mi
    // The variables start at byte 8, after the acknowledge and seven state bytes, and the last one
    // is byte 49.
    for (int variable = 0; variable < 42; ++variable)
        QCOMPARE(snapshot[8 + variable], std::uint8_t(0xC0 + variable));

    // Running adds its own bit to the status and leaves the one for the open memory set.
    module.execute(frame(0), start);
    QCOMPARE(module.execute(frame(8), start)[1],
             ModuleSimulator::statusWriteEnabled | ModuleSimulator::statusRunning);
}

// The bit address is the variable times 8 plus the bit. One byte therefore reaches variable 31 at
// most, and variables 32 to 41 can be changed by command 12 but not bit by bit.
void ModuleSimulatorTest::setBit_data() {
    QTest::addColumn<int>("bitAddress");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("variable");
    QTest::addColumn<int>("expected");

    // Variable 2 starts as 0x0F for every row.
    QTest::newRow("bit 0 of variable 0") << 0 << 1 << 0 << 0x01;
    // 23 = 2 * 8 + 7, so 0x80 is added to 0x0F.
    QTest::newRow("bit 7 of variable 2 set") << 23 << 1 << 2 << 0x8F;
    // 17 = 2 * 8 + 1, so 0x02 is taken out of 0x0F.
    QTest::newRow("bit 1 of variable 2 cleared") << 17 << 0 << 2 << 0x0D;
    // 20 = 2 * 8 + 4: the value 0x80 sets bit 4 and is not itself stored, so 0x0F becomes 0x1F.
    QTest::newRow("any value but 0 sets") << 20 << 0x80 << 2 << 0x1F;
    QTest::newRow("highest bit address") << 255 << 1 << 31 << 0x80;
}

void ModuleSimulatorTest::setBit() {
    QFETCH(int, bitAddress);
    QFETCH(int, value);
    QFETCH(int, variable);
    QFETCH(int, expected);

    ModuleSimulator module({}, start);
    module.execute(frame(12, {2, 0x0F}), start);
    QCOMPARE(module.execute(frame(11, {std::uint8_t(bitAddress), std::uint8_t(value)}), start), Bytes{0x06});
    QCOMPARE(int(module.variables()[std::size_t(variable)]), expected);
}

// The variables are numbered 0 to 41. Index 42 is the first one outside and 255 the largest a byte
// can hold; both are acknowledged, and no variable changes.
void ModuleSimulatorTest::setByteBeyondTheVariablesIsHarmless() {
    ModuleSimulator module({}, start);
    QCOMPARE(module.execute(frame(12, {42, 0x77}), start), Bytes{0x06});
    QCOMPARE(module.execute(frame(12, {255, 0x77}), start), Bytes{0x06});
    for (const std::uint8_t variable : module.variables())
        QCOMPARE(variable, 0);
}

void ModuleSimulatorTest::clearAndRestart() {
    ModuleSimulator module({}, start);
    module.execute(frame(3), start);
    // The address bytes 00 10 mean 0x1000, the cell read back at the end.
    module.execute(frame(5, {0x00, 0x10, 0x99}), start);
    module.execute(frame(12, {5, 0x55}), start);
    module.execute(frame(10), start);
    QCOMPARE(module.variables()[5], 0);

    // Variable, cycle time and running state are all moved away from their start values first, so
    // that the restart has something to undo.
    module.execute(frame(12, {41, 0x66}), start);
    module.execute(frame(9, {77}), start);
    module.execute(frame(0), start);
    QCOMPARE(module.execute(frame(14), start), Bytes{0x06});
    QVERIFY(!module.running());
    QCOMPARE(module.cycleTime(), ModuleSimulator::startCycleTime);
    QCOMPARE(module.variables()[41], 0);
    QCOMPARE(module.programMemory()[0x1000], 0x99); // the program memory stays
}

void ModuleSimulatorTest::runningLight() {
    ModuleSimulator module({}, start);
    // The cycle time counts in units of 10 ms, and the light moves one place a cycle.
    const auto cycle = 10ms * ModuleSimulator::startCycleTime;
    const auto outputs = [&](auto at) {
        const Bytes snapshot = module.snapshot(start + at);
        return std::pair{snapshot[4], snapshot[5]}; // Oo, Oi
    };
    // Stopped: no cycles run.
    QCOMPARE(outputs(cycle * 5), (std::pair<std::uint8_t, std::uint8_t>{0x00, 0x01}));

    // The places are counted from this moment; the five cycles spent stopped must not be made up
    // for.
    module.execute(frame(0), start + cycle * 5);
    QCOMPARE(outputs(cycle * 5 + cycle * 3), (std::pair<std::uint8_t, std::uint8_t>{0x00, 0x08}));
    // The light has 16 places: eight in byte 5 of the snapshot, then eight in byte 4. Step 8 is
    // the first in byte 4, and step 16 is back at the beginning.
    QCOMPARE(outputs(cycle * 5 + cycle * 8), (std::pair<std::uint8_t, std::uint8_t>{0x01, 0x00}));
    QCOMPARE(outputs(cycle * 5 + cycle * 15), (std::pair<std::uint8_t, std::uint8_t>{0x80, 0x00}));
    QCOMPARE(outputs(cycle * 5 + cycle * 16), (std::pair<std::uint8_t, std::uint8_t>{0x00, 0x01}));

    // 18 steps are one full round and two more, which gives 0x04 in byte 5. The light must still
    // be there much later, at cycle 100.
    module.execute(frame(1), start + cycle * 5 + cycle * 18);
    QCOMPARE(outputs(cycle * 100), (std::pair<std::uint8_t, std::uint8_t>{0x00, 0x04}));
    // A single step moves the stopped light by one place at once, without any time passing.
    module.execute(frame(2), start + cycle * 100);
    QCOMPARE(outputs(cycle * 100), (std::pair<std::uint8_t, std::uint8_t>{0x00, 0x08}));
}

void ModuleSimulatorTest::cycleTimeSetsTheLightsPace() {
    ModuleSimulator module({.startRunning = true, .inputs = 0, .fixedOutputs = std::nullopt}, start);
    module.execute(frame(9, {1}), start);
    // A cycle time of 1 is 10 ms, so 30 ms make three steps: 0x01 moves to 0x08.
    QCOMPARE(module.snapshot(start + 30ms)[5], 0x08);
    module.execute(frame(9, {0}), start + 30ms); // 0 counts as the shortest cycle
    QCOMPARE(module.cycleTime(), 1);
}

// The module is running, so the light would have moved by the later times; fixed outputs take its
// place in both output bytes.
void ModuleSimulatorTest::fixedOutputsStayPut() {
    ModuleSimulator module({.startRunning = true, .inputs = 0x0F, .fixedOutputs = 0xA5}, start);
    for (const auto at : {0ms, 130ms, 5000ms}) {
        const Bytes snapshot = module.snapshot(start + at);
        QCOMPARE(snapshot[3], 0x0F);
        QCOMPARE(snapshot[4], 0xA5);
        QCOMPARE(snapshot[5], 0xA5);
    }
}

void ModuleSimulatorTest::movingInputsAndOutputsThatFollow_data() {
    QTest::addColumn<int>("motion");
    QTest::addColumn<int>("inputs");   // the start value
    QTest::addColumn<int>("period");   // ms a step
    QTest::addColumn<bool>("running"); // cycles of 100 ms copy the inputs to the outputs
    QTest::addColumn<int>("at");       // ms after the start
    QTest::addColumn<int>("expectedInputs");
    QTest::addColumn<int>("expectedOutputs");
    const int walking = int(InputMotion::WalkingBit), counting = int(InputMotion::Counter);
    // The walking bit begins at 0x01 although the start value is 0. The outputs are still 0
    // because no cycle has ended yet.
    QTest::newRow("walking bit at the start") << walking << 0 << 20 << true << 0 << 0x01 << 0x00;
    QTest::newRow("walking bit two steps on") << walking << 0 << 20 << true << 45 << 0x04 << 0x00;
    // 175 / 20 gives 8 steps, so the bit is back at 0x01. The last cycle was at 100 ms, after 5
    // steps, and copied 0x20.
    QTest::newRow("walking bit round again, outputs as of the cycle at 100 ms")
        << walking << 0 << 20 << true << 175 << 0x01 << 0x20;
    QTest::newRow("stopped: the outputs stay") << walking << 0 << 20 << false << 175 << 0x01 << 0x00;
    QTest::newRow("counter one step") << counting << 0xFE << 50 << true << 99 << 0xFF << 0x00;
    // At 260 ms five steps have passed: 0xFE + 5 wraps to 0x03. The last cycle was at 200 ms,
    // after four steps, so the outputs show 0x02.
    QTest::newRow("counter round after 255, outputs a cycle behind")
        << counting << 0xFE << 50 << true << 260 << 0x03 << 0x02;
}

void ModuleSimulatorTest::movingInputsAndOutputsThatFollow() {
    QFETCH(int, motion);
    QFETCH(int, inputs);
    QFETCH(int, period);
    QFETCH(bool, running);
    QFETCH(int, at);
    QFETCH(int, expectedInputs);
    QFETCH(int, expectedOutputs);
    ModuleSimulator module({.startRunning = running,
                            .inputs = std::uint8_t(inputs),
                            .fixedOutputs = std::nullopt,
                            .inputMotion = InputMotion(motion),
                            .inputPeriod = std::chrono::milliseconds(period)},
                           start);
    // One snapshot at the end has to account for every input step and cycle since the start, with
    // the outputs taken from the inputs as they were at the last cycle, not as they are now.
    const Bytes snapshot = module.snapshot(start + std::chrono::milliseconds(at));
    QCOMPARE(int(snapshot[3]), expectedInputs);
    QCOMPARE(int(snapshot[4]), expectedOutputs);
    QCOMPARE(int(snapshot[5]), expectedOutputs);
}

QTEST_APPLESS_MAIN(ModuleSimulatorTest)
#include "tst_module_simulator.moc"
