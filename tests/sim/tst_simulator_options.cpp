// Reading varnek-sim's command line: defaults, every option, and the mistakes it refuses.
#include "sim/SimulatorOptions.h"

#include <QTest>

using namespace varnek::simulator;

namespace {

std::vector<std::string> split(const QString& text) {
    std::vector<std::string> arguments;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        arguments.push_back(part.toStdString());
    return arguments;
}

} // namespace

class SimulatorOptionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void everyOption();
    void refused_data();
    void refused();
};

void SimulatorOptionsTest::defaults() {
    const ParsedOptions parsed = parseOptions({});
    QVERIFY(parsed.error.empty());
    const SimulatorOptions& options = parsed.options;
    QCOMPARE(options.modules.size(), std::size_t(1));
    const ModuleOptions& module = options.modules.front();
    QCOMPARE(options.server.identity.description, "Varnek RS485");
    QCOMPARE(options.server.identity.serialNumber, "VSIM0001");
    QCOMPARE(module.address, 1);
    QCOMPARE(options.server.bus.moduleBaud, 750000u);
    QVERIFY(options.server.pacing);
    QVERIFY(options.server.watchStandardInput);
    QVERIFY(!options.server.unplugAfterCharacters);
    QCOMPARE(options.server.garbagePerSecond, 0u);
    QVERIFY(!module.faults.negativeAcknowledge && !module.faults.silent);
    QCOMPARE(module.faults.droppedTailBytes, 0u);
    QVERIFY(!module.settings.startRunning);
    QCOMPARE(module.settings.inputs, 0);
    QVERIFY(!module.settings.fixedOutputs);
    QVERIFY(module.settings.inputMotion == InputMotion::None);
    QVERIFY(options.traceFile.empty() && options.imageFile.empty() && options.dumpMemoryFile.empty());
    QVERIFY(options.lineCaptureFile.empty());
}

void SimulatorOptionsTest::everyOption() {
    const ParsedOptions parsed = parseOptions(split(
        "--description Other --serial S-2_x --address 0x10 --at89lp4052 --image a.bin --run --inputs 5a "
        "--outputs=0xC3 --no-timing --nak --silent --drop-reply-bytes 2 --unplug-after 40 --garbage 7 "
        "--worn-cell 0x1234 --trace - --dump-memory m.bin --no-stdin --walking-inputs 250 --line-capture "
        "bus.vcd --reply-delay 30"));
    QCOMPARE(parsed.error, std::string());
    const SimulatorOptions& options = parsed.options;
    QCOMPARE(options.modules.size(), std::size_t(1));
    const ModuleOptions& module = options.modules.front();
    QCOMPARE(options.server.identity.description, "Other");
    QCOMPARE(options.server.identity.serialNumber, "S-2_x");
    QCOMPARE(module.address, 16);
    QCOMPARE(options.server.bus.moduleBaud, 625000u);
    QCOMPARE(options.imageFile, "a.bin");
    QVERIFY(module.settings.startRunning);
    QCOMPARE(module.settings.inputs, 0x5A);
    QCOMPARE(module.settings.fixedOutputs, std::optional<std::uint8_t>(0xC3));
    QVERIFY(!options.server.pacing);
    QVERIFY(module.faults.negativeAcknowledge);
    QVERIFY(module.faults.silent);
    QCOMPARE(module.faults.droppedTailBytes, 2u);
    QCOMPARE(options.server.unplugAfterCharacters, std::optional<std::uint32_t>(40));
    QCOMPARE(options.server.garbagePerSecond, 7u);
    QCOMPARE(options.server.replyDelay.count(), 30);
    QCOMPARE(module.settings.wornCell, std::optional<std::uint16_t>(0x1234));
    QCOMPARE(options.traceFile, "-");
    QCOMPARE(options.dumpMemoryFile, "m.bin");
    QCOMPARE(options.lineCaptureFile, "bus.vcd");
    QVERIFY(!options.server.watchStandardInput);
    QVERIFY(module.settings.inputMotion == InputMotion::WalkingBit);
    QCOMPARE(module.settings.inputPeriod.count(), 250);
    // The last of the two motions given counts.
    const ParsedOptions counting = parseOptions(split("--walking-inputs 5 --counting-inputs=1000"));
    QCOMPARE(counting.error, std::string());
    QVERIFY(counting.options.modules.front().settings.inputMotion == InputMotion::Counter);
    QCOMPARE(counting.options.modules.front().settings.inputPeriod.count(), 1000);
}

void SimulatorOptionsTest::refused_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::newRow("unknown option") << "--loud";
    QTest::newRow("missing value") << "--address";
    QTest::newRow("address too large") << "--address 256";
    QTest::newRow("address not a number") << "--address one";
    QTest::newRow("inputs too large") << "--inputs 100";
    QTest::newRow("serial with a dot") << "--serial VSIM.1";
    QTest::newRow("serial too long") << "--serial " + QString(50, QLatin1Char('A'));
    QTest::newRow("description too long") << "--description " + QString(64, QLatin1Char('d'));
    QTest::newRow("negative count") << "--drop-reply-bytes -1";
    QTest::newRow("flag with a value") << "--run=1";
    QTest::newRow("input period of 0") << "--walking-inputs 0";
    QTest::newRow("input period too long") << "--counting-inputs 60001";
    QTest::newRow("line capture without a file") << "--line-capture=";
    QTest::newRow("reply delay too long") << "--reply-delay 60001";
}

void SimulatorOptionsTest::refused() {
    QFETCH(QString, commandLine);
    QVERIFY(!parseOptions(split(commandLine)).error.empty());
}

QTEST_APPLESS_MAIN(SimulatorOptionsTest)
#include "tst_simulator_options.moc"
