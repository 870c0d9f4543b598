// Parsing the simulator's command line.
#include "sim/SimulatorOptions.h"

#include "virtualbus/VirtualBusWire.h"

#include <charconv>
#include <functional>
#include <map>
#include <set>
#include <string_view>

namespace varnek::simulator {

namespace {

// Decimal, or hexadecimal after "0x"/"0X"/"$" (hexadecimal anyway when asked for).
std::optional<std::uint64_t> parseNumber(std::string text, bool hexadecimal, std::uint64_t maximum) {
    // A prefix overrides the caller's choice of base: "10" is 10 for an address but 16 for an
    // input byte, while "0x10" is 16 for both. It has to be removed because from_chars does not
    // accept it.
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.erase(0, 2);
        hexadecimal = true;
    } else if (text.starts_with("$")) {
        text.erase(0, 1);
        hexadecimal = true;
    }
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value, hexadecimal ? 16 : 10);
    // from_chars stops at the first character it cannot use, so "12x" is caught by stop not being
    // at the end. Signs and leading blanks are refused as well, and so is a prefix with no digits
    // after it.
    if (text.empty() || error != std::errc{} || stop != end || value > maximum) return std::nullopt;
    return value;
}

// What a module given with --module has of its own; everything else it takes from the options
// given for every module.
struct OwnSettings {
    // An empty optional means that the value given for every module applies; a plain default could
    // not be told apart from an explicit 00.
    std::optional<std::uint8_t> inputs;
    std::optional<std::uint8_t> outputs;
    std::optional<InputMotion> inputMotion;
    // Has a meaning only when inputMotion is set; setOwnMotion writes the two together.
    std::chrono::milliseconds inputPeriod{};
    // For this flag and the two below, false means "not asked for here", not "off": resolveModule
    // combines them with the common ones by OR.
    bool run = false;
    bool silent = false;
    bool negativeAcknowledge = false;
};

// A module asked for with --address or --module, before the options for every module are known.
struct ModuleChoice {
    std::uint8_t address = defaultModuleAddress;
    OwnSettings own;
};

// Gives nothing for 0 as well as for bad text, since parseNumber checks only the upper limit. Both
// the options for every module and a module's own settings go through here, so they accept the
// same range.
std::optional<std::chrono::milliseconds> parseInputPeriod(const std::string& text) {
    const auto period = parseNumber(text, false, 60'000);
    if (!period || *period == 0) return std::nullopt;
    return std::chrono::milliseconds(*period);
}

// Sets a hexadecimal byte of a module's own; returns what is wrong with the value.
std::string setOwnByte(const std::string& value, std::optional<std::uint8_t>& byte) {
    // Hexadecimal even without a prefix: "55" becomes 85.
    const auto parsed = parseNumber(value, true, 255);
    if (!parsed) return "a hexadecimal byte 00 to FF";
    byte = std::uint8_t(*parsed);
    return {};
}

// Leaves own untouched when the value is bad. Of several motions for one module the last wins:
// "walking-inputs=50,counting-inputs=20" ends as a counter with steps of 20 ms. The returned
// phrase completes the sentence "NAME must be ..." in parseOwnSetting.
std::string setOwnMotion(const std::string& value, OwnSettings& own, InputMotion motion) {
    const auto period = parseInputPeriod(value);
    if (!period) return "a period of 1 to 60000 ms";
    own.inputMotion = motion;
    own.inputPeriod = *period;
    return {};
}

// The settings "--module N:SETTINGS" knows. apply returns what the value should have been,
// empty when it was taken; a flag gets an empty value.
struct OwnSettingRule {
    std::string_view name;
    std::string_view valueName; // empty for a flag
    // A plain function pointer, so the lambdas in the table must not capture anything; they reach
    // the module through own.
    std::string (*apply)(const std::string& value, OwnSettings& own);
};

// Both the parser and the list of known names in the error text read this table, so an entry added
// here shows up in both. The help in usageText is written separately. Flags use the comma operator
// to set their field and then return the empty string that means success.
constexpr OwnSettingRule ownSettingRules[] = {
    {"inputs", "HEX",
     [](const std::string& value, OwnSettings& own) { return setOwnByte(value, own.inputs); }},
    {"outputs", "HEX",
     [](const std::string& value, OwnSettings& own) { return setOwnByte(value, own.outputs); }},
    {"run", "", [](const std::string&, OwnSettings& own) { return (own.run = true, std::string()); }},
    {"silent", "", [](const std::string&, OwnSettings& own) { return (own.silent = true, std::string()); }},
    {"nak", "",
     [](const std::string&, OwnSettings& own) { return (own.negativeAcknowledge = true, std::string()); }},
    {"walking-inputs", "MS",
     [](const std::string& value, OwnSettings& own) {
         return setOwnMotion(value, own, InputMotion::WalkingBit);
     }},
    {"counting-inputs", "MS",
     [](const std::string& value, OwnSettings& own) {
         return setOwnMotion(value, own, InputMotion::Counter);
     }},
};

// Lists the names in table order, with the kind of value after those that take one: "inputs=HEX,
// outputs=HEX, run, silent" and so on.
std::string knownOwnSettings() {
    std::string list;
    for (const OwnSettingRule& rule : ownSettingRules) {
        if (!list.empty()) list += ", ";
        list += rule.name;
        // Appended piece by piece: GCC 12 at -O3 takes "=" + std::string for an overlapping copy.
        if (!rule.valueName.empty()) {
            list += '=';
            list += rule.valueName;
        }
    }
    return list;
}

// Reads one "NAME" or "NAME=VALUE" of a module's settings; returns what is wrong with it.
std::string parseOwnSetting(const std::string& item, OwnSettings& own) {
    // Catches "5:run,,nak" and also a trailing comma as in "5:run,", where parseModule passes on
    // the empty rest.
    if (item.empty()) return "an empty setting between commas";
    const auto equals = item.find('=');
    // With no equals sign the position is npos and the name is the whole item.
    const std::string name = item.substr(0, equals);
    const OwnSettingRule* rule = nullptr;
    for (const OwnSettingRule& candidate : ownSettingRules)
        if (candidate.name == name) rule = &candidate;
    if (rule == nullptr) return "unknown setting \"" + name + "\" (known: " + knownOwnSettings() + ")";
    const bool isFlag = rule->valueName.empty();
    // The test is for the sign, not for text after it, so "run=" is refused too.
    if (isFlag && equals != std::string::npos) return name + " takes no value";
    if (!isFlag && equals == std::string::npos) return name + " needs a value (" + name + "=...)";
    const std::string value = isFlag ? std::string() : item.substr(equals + 1);
    // An empty value such as "inputs=" gets this far and is refused by the setting's own parser.
    if (const std::string expected = rule->apply(value, own); !expected.empty())
        return name + " must be " + expected + ", not \"" + value + "\"";
    return {};
}

// Reads "N:SETTINGS" (SETTINGS a comma-separated list, possibly empty) into choice; returns
// what is wrong with it, empty when it was understood.
std::string parseModule(const std::string& text, ModuleChoice& choice) {
    // Without a colon the substr below takes the whole text, so "5" is a complete module.
    const auto colon = text.find(':');
    const auto address = parseNumber(text.substr(0, colon), false, 255);
    if (!address) return "the address must be a number from 0 to 255";
    choice.address = std::uint8_t(*address);
    // "5" and "5:" both mean a module with no settings of its own; without this check the second
    // would fail as an empty setting.
    if (colon == std::string::npos || colon + 1 == text.size()) return {};
    // For "5:inputs=55,run" start is 2 and then 12, giving the items "inputs=55" and "run". After
    // a trailing comma start equals the text's length, which substr still allows and answers with
    // an empty item.
    for (std::size_t start = colon + 1;;) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? comma : comma - start);
        if (std::string error = parseOwnSetting(item, choice.own); !error.empty()) return error;
        if (comma == std::string::npos) return {};
        start = comma + 1;
    }
}

// A module's settings: its own where it has them, the ones for every module elsewhere.
ModuleOptions resolveModule(const ModuleChoice& choice, const ModuleSettings& common,
                            const ReplyFaults& commonFaults) {
    // Starts as a copy of the common settings, so what a module cannot set itself, such as the
    // worn cell and the dropped reply bytes, always comes from there.
    ModuleOptions module{choice.address, common, commonFaults};
    const OwnSettings& own = choice.own;
    if (own.inputs) module.settings.inputs = *own.inputs;
    if (own.outputs) module.settings.fixedOutputs = *own.outputs;
    // Motion and period are replaced as a pair, so a module's own motion never runs at the common
    // period. A counter still starts from the inputs settled above, own or common.
    if (own.inputMotion) {
        module.settings.inputMotion = *own.inputMotion;
        module.settings.inputPeriod = own.inputPeriod;
    }
    // Own flags can only add to the common ones: once --run is given, no module can opt out of it.
    module.settings.startRunning = module.settings.startRunning || own.run;
    module.faults.silent = module.faults.silent || own.silent;
    module.faults.negativeAcknowledge = module.faults.negativeAcknowledge || own.negativeAcknowledge;
    return module;
}

} // namespace

// Looks each argument up in one of two tables, flags or options with a value, whose actions write
// into the locals above them. Modules are only collected during the loop and resolved after it, so
// "--address 5 --inputs 55" and "--inputs 55 --address 5" mean the same. The first mistake ends
// the parse with a text in error; the options are then only partly filled and modules may be
// missing.
ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    SimulatorOptions& options = parsed.options;
    AdapterServerSettings& server = options.server;
    // The settings for every module that has none of its own.
    ModuleSettings common;
    ReplyFaults commonFaults;
    std::vector<ModuleChoice> choices;
    // Only --module writes this, so the message for a bad value of another option gets no extra
    // explanation.
    std::string moduleError; // what is wrong with the value of --module

    using Flag = std::function<void()>;
    using Valued = std::function<bool(const std::string&)>;
    // Wraps the range check around a store action, which runs only for a valid number. The wrapper
    // copies the action, but the actions themselves refer to this function's locals, so the tables
    // must not outlive the call.
    const auto number = [](std::uint64_t maximum, bool hexadecimal, auto store) {
        return Valued([=](const std::string& text) {
            const auto value = parseNumber(text, hexadecimal, maximum);
            if (value) store(*value);
            return value.has_value();
        });
    };
    // A period of 1 to 60000 ms for inputs that move by themselves.
    const auto inputMotion = [&common](InputMotion motion) {
        return Valued([&common, motion](const std::string& text) {
            const auto period = parseInputPeriod(text);
            if (!period) return false;
            // Both motion options write the same two fields, so the last one on the command line
            // wins.
            common.inputMotion = motion;
            common.inputPeriod = *period;
            return true;
        });
    };
    // Actions for options without a value. They just note the request: --help does not stop the
    // parse, so a mistake after it is still reported.
    const std::map<std::string, Flag> flags{
        {"--at89lp4052", [&] { server.bus.moduleBaud = at89lp4052ModuleBaud; }},
        {"--run", [&] { common.startRunning = true; }},
        {"--no-timing", [&] { server.pacing = false; }},
        {"--nak", [&] { commonFaults.negativeAcknowledge = true; }},
        {"--silent", [&] { commonFaults.silent = true; }},
        {"--no-stdin", [&] { server.watchStandardInput = false; }},
        {"--help", [&] { options.helpRequested = true; }},
        {"--version", [&] { options.versionRequested = true; }},
    };
    // Actions for options with a value; each returns false when the value is not acceptable. Those
    // that name a file refuse only an empty name here and do not touch the file.
    const std::map<std::string, Valued> valued{
        {"--description",
         [&](const std::string& text) {
             // Stored before it is checked, which does no harm because a false result ends the
             // parse with an error. The limit counts bytes, so a character outside ASCII uses up
             // more than one in UTF-8.
             server.identity.description = text;
             return text.size() <= 63;
         }},
        {"--serial",
         [&](const std::string& text) {
             server.identity.serialNumber = text;
             return virtualbus::isValidSerialNumber(text);
         }},
        {"--address", number(255, false,
                             [&](std::uint64_t v) {
                                 // Goes into the same list as --module, so both forms can be mixed
                                 // and the modules keep their command line order.
                                 choices.push_back({std::uint8_t(v), {}});
                             })},
        {"--module",
         [&](const std::string& text) {
             ModuleChoice choice;
             moduleError = parseModule(text, choice);
             // A module that failed to parse may be half filled, so it is added only when there
             // was no error.
             if (moduleError.empty()) choices.push_back(choice);
             return moduleError.empty();
         }},
        {"--inputs", number(255, true, [&](std::uint64_t v) { common.inputs = std::uint8_t(v); })},
        {"--outputs", number(255, true, [&](std::uint64_t v) { common.fixedOutputs = std::uint8_t(v); })},
        {"--worn-cell", number(65535, false, [&](std::uint64_t v) { common.wornCell = std::uint16_t(v); })},
        {"--drop-reply-bytes",
         number(UINT32_MAX, false,
                [&](std::uint64_t v) { commonFaults.droppedTailBytes = std::uint32_t(v); })},
        {"--unplug-after", number(UINT32_MAX, false,
                                  [&](std::uint64_t v) { server.unplugAfterCharacters = std::uint32_t(v); })},
        {"--reply-delay",
         number(60'000, false, [&](std::uint64_t v) { server.replyDelay = std::chrono::milliseconds(v); })},
        {"--garbage",
         number(1'000'000, false, [&](std::uint64_t v) { server.garbagePerSecond = std::uint32_t(v); })},
        {"--walking-inputs", inputMotion(InputMotion::WalkingBit)},
        {"--counting-inputs", inputMotion(InputMotion::Counter)},
        {"--image", [&](const std::string& text) { return !(options.imageFile = text).empty(); }},
        {"--trace", [&](const std::string& text) { return !(options.traceFile = text).empty(); }},
        {"--line-capture",
         [&](const std::string& text) { return !(options.lineCaptureFile = text).empty(); }},
        {"--dump-memory", [&](const std::string& text) { return !(options.dumpMemoryFile = text).empty(); }},
    };

    // Set before the loop so that --no-stdin can still switch it off.
    server.watchStandardInput = true;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string name = arguments[index];
        std::optional<std::string> value;
        // Splits at the first equals sign only: "--module=5:inputs=55" gives the name "--module"
        // and the value "5:inputs=55".
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        // A flag written with a value, such as "--run=1", does not match here and ends below as an
        // unknown option.
        if (const auto flag = flags.find(name); flag != flags.end() && !value) {
            flag->second();
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            // Quotes the argument as it was typed, because name may have lost its value part.
            parsed.error = "unknown option " + arguments[index];
            return parsed;
        }
        if (!value) {
            // Checked before index moves on, so the read below stays inside the list.
            if (index + 1 == arguments.size()) {
                parsed.error = name + " needs a value";
                return parsed;
            }
            // The next argument is the value even if it begins with "--"; moving index past it
            // keeps it from being read as an option.
            value = arguments[++index];
        }
        if (!option->second(*value)) {
            parsed.error = "invalid value for " + name + ": \"" + *value + "\"";
            // For "--module 300" the text ends in: "300": the address must be a number from 0 to
            // 255.
            if (!moduleError.empty()) parsed.error += ": " + moduleError;
            return parsed;
        }
    }

    // Must come after the loop: the default module exists only when neither --address nor --module
    // was given.
    if (choices.empty()) choices.push_back({defaultModuleAddress, {}});
    std::set<std::uint8_t> addresses;
    for (const ModuleChoice& choice : choices) {
        // insert reports false for an address already present, so "--address 5 --module 5:run" is
        // refused here rather than merged into one module.
        if (!addresses.insert(choice.address).second) {
            parsed.error = "module address " + std::to_string(choice.address) +
                           " is given twice: each module on the bus needs an address of its own";
            return parsed;
        }
        options.modules.push_back(resolveModule(choice, common, commonFaults));
    }
    return parsed;
}

// Written by hand, apart from the tables: an option, default or limit changed in parseOptions has
// to be changed here too. The 16 MiB for --image likewise repeats the bound in loadProgramImage.
std::string usageText() {
    // In a raw string the line breaks, quotes and column spacing go out exactly as they stand; a
    // closing parenthesis directly followed by a double quote would end the text.
    return R"(Usage: varnek-sim [options]
Creates one virtual USB-RS485 adapter and simulates Varnek modules on its bus (one unless
--address or --module asks for more).

Adapter:
  --description TEXT      USB description (default "Varnek RS485", at most 63 bytes)
  --serial TEXT           serial number (default VSIM0001; 1-49 of A-Z a-z 0-9 - _)
Modules:
  --address N             a module at address N (0-255); given several times, one module at
                          each address (default: one module at address 1)
  --module N:SETTINGS     a module at address N with settings of its own, a comma-separated
                          list of inputs=HEX, outputs=HEX, run, silent, nak, walking-inputs=MS,
                          counting-inputs=MS; what it does not set comes from the options
                          below, which apply to every module (e.g. --module 5:inputs=55,run)
  --at89lp4052            listen at 625000 baud instead of 750000
  --image FILE            preload every module's program memory (file byte i at address
                          i mod 65536; a regular file of at most 16 MiB)
  --run                   start running (default: stopped)
  --inputs HEX            input byte Ii (default 00)
  --outputs HEX           hold both output bytes Oo and Oi at this value
  --walking-inputs MS     the inputs Ii show one bit moving on a place every MS ms (1-60000);
                          while the module runs, Oo and Oi follow the inputs each cycle
  --counting-inputs MS    the inputs Ii count up from --inputs every MS ms (1-60000); the
                          outputs follow them as with --walking-inputs
  --no-timing             send replies at once instead of at the host's line rate
  --reply-delay MS        start each reply MS ms (0-60000) after its frame (not with --no-timing)
Faults:
  --nak                   every reply's first byte is 0x15
  --silent                never answer
  --drop-reply-bytes N    leave the last N bytes off every reply
  --unplug-after N        pull the plug after N received characters
  --garbage N             send N unrequested bytes per second
  --worn-cell ADDRESS     bit 0 of the program byte at ADDRESS reads back inverted
Running:
  --trace FILE            trace the bus to FILE ("-" for standard output)
  --line-capture FILE     write both wires of the bus to FILE as a logic analyser sees them
                          (VCD, for sigrok-cli and PulseView); complete when the simulator ends
  --dump-memory FILE      write the first module's 65536-byte program memory to FILE at the end
  --no-stdin              ignore standard input even when it is a pipe (otherwise the
                          end of a piped input ends the simulator, as a signal does)
  --help                  show this text
  --version               show the version
)";
}

} // namespace varnek::simulator
