// Reading varnek-sim's command line: defaults, every option, and the mistakes it refuses.
#include "sim/SimulatorOptions.h"

#include <QTest>

using namespace varnek::simulator;

namespace {

// Blanks only separate arguments here and there is no quoting, so a value with a blank in it
// cannot be written. Runs of blanks count as one and no empty argument comes out; an empty value
// therefore has to be given in the "--option=" form.
std::vector<std::string> split(const QString& text) {
    std::vector<std::string> arguments;
    for (const QString& part : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        arguments.push_back(part.toStdString());
    return arguments;
}

// Pads to two digits but never cuts: 10 becomes "a", then "A", then "0A", while a value above 0xFF
// would come out longer than two digits.
QString hexByte(unsigned value) {
    return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// The modules of a command line, one "address: settings" per module, e.g. "5: in 55 out 0A run
// nak walking 20": the inputs, and whatever else differs from a module's defaults.
QStringList describe(const std::vector<ModuleOptions>& modules) {
    // The words follow the order of the checks below, not that of the command line. Expected texts
    // must keep it: in, out, run, silent, nak, drop, and the motion last.
    QStringList descriptions;
    for (const ModuleOptions& module : modules) {
        const ModuleSettings& settings = module.settings;
        QString text = QStringLiteral("%1: in %2").arg(module.address).arg(hexByte(settings.inputs));
        // Tests whether outputs are held at all, not their value, so outputs held at 00 would
        // still show as "out 00".
        if (settings.fixedOutputs) text += QStringLiteral(" out ") + hexByte(*settings.fixedOutputs);
        if (settings.startRunning) text += QStringLiteral(" run");
        if (module.faults.silent) text += QStringLiteral(" silent");
        if (module.faults.negativeAcknowledge) text += QStringLiteral(" nak");
        if (module.faults.droppedTailBytes > 0)
            text += QStringLiteral(" drop %1").arg(module.faults.droppedTailBytes);
        // The period is shown only along with a motion. Anything other than None and WalkingBit is
        // printed as "counting", so a further kind of motion would need a word of its own here.
        if (settings.inputMotion != InputMotion::None)
            text += QStringLiteral(" %1 %2")
                        .arg(settings.inputMotion == InputMotion::WalkingBit ? "walking" : "counting")
                        .arg(settings.inputPeriod.count());
        descriptions.append(text);
    }
    return descriptions;
}

} // namespace

// Single-module command lines are checked field by field, buses of several modules through the
// text from describe(), and refusals through the error message. Qt Test calls a slot named with
// _data first and then runs its partner once for each row, so the two names must stay in step.
class SimulatorOptionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void defaults();
    void everyOption();
    void busOfModules_data();
    void busOfModules();
    void refused_data();
    void refused();
};

// No arguments at all must be a valid command line that still yields one module, at address 1. The
// size is compared before front() is used: a failed QCOMPARE leaves the function, so an empty list
// is never read.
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

// Gives the options values that differ from what defaults() expects, so that an option read but
// not stored shows up. Both ways of passing a value are used, "--inputs 5a" and "--outputs=0xC3".
void SimulatorOptionsTest::everyOption() {
    // The compiler joins these literals before split() sees them, so each one but the last has to
    // end in a blank; without it two arguments would run together.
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
    // 0x10 on the command line: addresses may be hexadecimal with a prefix, whereas plain digits
    // are decimal, as "16" is in refused_data().
    QCOMPARE(module.address, 16);
    // Follows from --at89lp4052, which takes no value and lowers the rate from the default of
    // 750000.
    QCOMPARE(options.server.bus.moduleBaud, 625000u);
    QCOMPARE(options.imageFile, "a.bin");
    QVERIFY(module.settings.startRunning);
    // Given as "5a": inputs are read as hexadecimal even without a prefix.
    QCOMPARE(module.settings.inputs, 0x5A);
    // Compared as an optional, so a missing value fails the comparison instead of being
    // dereferenced. The same goes for the unplug count and the worn cell below.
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
    // The period is replaced together with the motion: 1000 from the counter, not the 5 given for
    // the walking bit.
    QCOMPARE(counting.options.modules.front().settings.inputPeriod.count(), 1000);
}

// Each row pairs a command line with the describe() text of the modules it must produce, in the
// order in which the command line names them.
void SimulatorOptionsTest::busOfModules_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QStringList>("modules");
    // A repeated --address adds a module rather than replacing the one before.
    QTest::newRow("address given three times")
        << "--address 1 --address 5 --address=9" << QStringList{"1: in 00", "5: in 00", "9: in 00"};
    QTest::newRow("every setting of a module of its own")
        << "--module 5:inputs=55,outputs=0xa0,run,silent,nak,walking-inputs=20"
        << QStringList{"5: in 55 out A0 run silent nak walking 20"};
    // Where an option for every module stands does not matter: --silent comes last and still
    // reaches both. Module 5 keeps its own inputs of 55, while module 9, which has none, takes 3C.
    QTest::newRow("options for every module fill in what a module lacks")
        << "--inputs 3c --run --drop-reply-bytes 2 --module 5:inputs=55 --address 9 --silent"
        << QStringList{"5: in 55 run silent drop 2", "9: in 3C run silent drop 2"};
    // Module 3 keeps walking at 20 although --counting-inputs comes after it. Module 4 sets only
    // its inputs, so the common motion and its period of 100 apply to it.
    QTest::newRow("a module's own motion replaces the one for every module")
        << "--module 3:walking-inputs=20 --counting-inputs 100 --module 4:inputs=7"
        << QStringList{"3: in 00 walking 20", "4: in 07 counting 100"};
    QTest::newRow("the last motion of a module counts")
        << "--module 3:counting-inputs=5,walking-inputs=6" << QStringList{"3: in 00 walking 6"};
    QTest::newRow("held outputs for every module, own outputs for one")
        << "--outputs ff --module 2:outputs=01 --address 3"
        << QStringList{"2: in 00 out 01", "3: in 00 out FF"};
    // The colon may stay when no settings follow it, and may be left out.
    QTest::newRow("a module without settings")
        << "--module 7: --module 8" << QStringList{"7: in 00", "8: in 00"};
    // Both 0x and $ mark hexadecimal, so $80 is 128. The modules are not sorted by address: 128
    // stays behind 255.
    QTest::newRow("the lowest and highest addresses, in hexadecimal too")
        << "--module 0:nak --address 0xff --module=$80:run"
        << QStringList{"0: in 00 nak", "255: in 00", "128: in 00 run"};
}

// The error is compared first, so a refused command line fails there and not as a puzzling
// difference in modules. Comparing the lists checks the number and order of modules too.
void SimulatorOptionsTest::busOfModules() {
    QFETCH(QString, commandLine);
    QFETCH(QStringList, modules);
    const ParsedOptions parsed = parseOptions(split(commandLine));
    QCOMPARE(parsed.error, std::string());
    QCOMPARE(describe(parsed.options.modules), modules);
}

void SimulatorOptionsTest::refused_data() {
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<QString>("message"); // what the error must say, in part
    QTest::newRow("unknown option") << "--loud"
                                    << "unknown option --loud";
    QTest::newRow("missing value") << "--address"
                                   << "--address needs a value";
    // 255 is the highest address, which makes 256 the first one refused.
    QTest::newRow("address too large") << "--address 256"
                                       << "invalid value for --address: \"256\"";
    QTest::newRow("address not a number") << "--address one"
                                          << "invalid value for --address";
    // Read as hexadecimal, 100 is 256 and one too large for a byte, though as a decimal number it
    // would fit.
    QTest::newRow("inputs too large") << "--inputs 100"
                                      << "invalid value for --inputs";
    QTest::newRow("serial with a dot") << "--serial VSIM.1"
                                       << "invalid value for --serial";
    QTest::newRow("serial too long") << "--serial " + QString(50, QLatin1Char('A'))
                                     << "invalid value for --serial";
    QTest::newRow("description too long")
        << "--description " + QString(64, QLatin1Char('d')) << "invalid value for --description";
    // The "-1" is taken as the option's value in spite of its leading hyphen, so the complaint is
    // about the value and not about an unknown option.
    QTest::newRow("negative count") << "--drop-reply-bytes -1"
                                    << "invalid value for --drop-reply-bytes";
    // A flag with a value is reported whole as an unknown option; the same slip inside --module
    // gets the message "run takes no value" instead.
    QTest::newRow("flag with a value") << "--run=1"
                                       << "unknown option --run=1";
    // Periods run from 1 to 60000 ms, so 0 here and 60001 in the next row lie just outside either
    // end.
    QTest::newRow("input period of 0") << "--walking-inputs 0"
                                       << "invalid value for --walking-inputs";
    QTest::newRow("input period too long") << "--counting-inputs 60001"
                                           << "invalid value for --counting-inputs";
    QTest::newRow("line capture without a file") << "--line-capture="
                                                 << "invalid value for --line-capture";
    QTest::newRow("reply delay too long") << "--reply-delay 60001"
                                          << "invalid value for --reply-delay";
    QTest::newRow("module without a value") << "--module"
                                            << "--module needs a value";
    // Spells out the full form of a --module error: the whole value in quotes, then the reason.
    // The module rows below check only the reason.
    QTest::newRow("module with an unknown setting")
        << "--module 5:colour=red"
        << "invalid value for --module: \"5:colour=red\": unknown setting \"colour\"";
    QTest::newRow("module inputs not hexadecimal")
        << "--module 5:inputs=zz"
        << "inputs must be a hexadecimal byte 00 to FF, not \"zz\"";
    QTest::newRow("module outputs too large") << "--module 5:outputs=100"
                                              << "outputs must be a hexadecimal byte 00 to FF";
    QTest::newRow("module address too large") << "--module 256:run"
                                              << "the address must be a number from 0 to 255";
    // Nothing stands before the colon; a missing address is refused and not taken as 0.
    QTest::newRow("module address missing") << "--module :run"
                                            << "the address must be a number from 0 to 255";
    QTest::newRow("module address negative") << "--module -1"
                                             << "the address must be a number from 0 to 255";
    QTest::newRow("module flag with a value") << "--module 5:run=1"
                                              << "run takes no value";
    QTest::newRow("module setting without its value") << "--module 5:inputs"
                                                      << "inputs needs a value";
    QTest::newRow("module setting left empty") << "--module 5:run,,nak"
                                               << "an empty setting between commas";
    QTest::newRow("module input period of 0") << "--module 5:walking-inputs=0"
                                              << "walking-inputs must be a period of 1 to 60000 ms";
    QTest::newRow("module input period too long") << "--module 5:counting-inputs=60001"
                                                  << "counting-inputs must be a period of 1 to 60000 ms";
    // Repeating --address is fine for different addresses, as busOfModules_data() shows; only the
    // same address twice is an error.
    QTest::newRow("the same address twice") << "--address 5 --address 5"
                                            << "module address 5 is given twice";
    QTest::newRow("an address given twice, once as a module") << "--address 5 --module 5:run"
                                                              << "module address 5 is given twice";
    // Addresses are compared as numbers, not as text: 0x10 and 16 are the same module, and the
    // message names it in decimal.
    QTest::newRow("the same module twice") << "--module 0x10:run --module 16:nak"
                                           << "module address 16 is given twice";
}

// A command line that is wrongly accepted leaves the error empty, which contains no message and so
// fails. That works only while each row's message is non-empty, since an empty one would match
// anything. The error is kept in a variable of its own because c_str() points into it.
void SimulatorOptionsTest::refused() {
    QFETCH(QString, commandLine);
    QFETCH(QString, message);
    const std::string error = parseOptions(split(commandLine)).error;
    QVERIFY2(QString::fromStdString(error).contains(message), error.c_str());
}

// Runs the slots without creating an application object. That is enough for parsing, but a test
// added here that needs an event loop would need a different main macro.
QTEST_APPLESS_MAIN(SimulatorOptionsTest)
#include "tst_simulator_options.moc"
