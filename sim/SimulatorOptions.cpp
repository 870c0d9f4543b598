// Parsing the simulator's command line.
#include "sim/SimulatorOptions.h"

#include "virtualbus/VirtualBusWire.h"

#include <charconv>
#include <functional>
#include <map>

namespace varnek::simulator {

namespace {

// Decimal, or hexadecimal after "0x"/"0X"/"$" (hexadecimal anyway when asked for).
std::optional<std::uint64_t> parseNumber(std::string text, bool hexadecimal, std::uint64_t maximum) {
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
    if (text.empty() || error != std::errc{} || stop != end || value > maximum) return std::nullopt;
    return value;
}

} // namespace

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    SimulatorOptions& options = parsed.options;
    AdapterServerSettings& server = options.server;

    using Flag = std::function<void()>;
    using Valued = std::function<bool(const std::string&)>;
    const auto number = [](std::uint64_t maximum, bool hexadecimal, auto store) {
        return Valued([=](const std::string& text) {
            const auto value = parseNumber(text, hexadecimal, maximum);
            if (value) store(*value);
            return value.has_value();
        });
    };
    // A period of 1 to 60000 ms for inputs that move by themselves.
    const auto inputMotion = [&options](InputMotion motion) {
        return Valued([&options, motion](const std::string& text) {
            const auto period = parseNumber(text, false, 60'000);
            if (!period || *period == 0) return false;
            options.module.inputMotion = motion;
            options.module.inputPeriod = std::chrono::milliseconds(*period);
            return true;
        });
    };
    const std::map<std::string, Flag> flags{
        {"--at89lp4052", [&] { server.bus.moduleBaud = at89lp4052ModuleBaud; }},
        {"--run", [&] { options.module.startRunning = true; }},
        {"--no-timing", [&] { server.pacing = false; }},
        {"--nak", [&] { server.bus.faults.negativeAcknowledge = true; }},
        {"--silent", [&] { server.bus.faults.silent = true; }},
        {"--no-stdin", [&] { server.watchStandardInput = false; }},
        {"--help", [&] { options.helpRequested = true; }},
        {"--version", [&] { options.versionRequested = true; }},
    };
    const std::map<std::string, Valued> valued{
        {"--description",
         [&](const std::string& text) {
             server.identity.description = text;
             return text.size() <= 63;
         }},
        {"--serial",
         [&](const std::string& text) {
             server.identity.serialNumber = text;
             return virtualbus::isValidSerialNumber(text);
         }},
        {"--address",
         number(255, false, [&](std::uint64_t v) { server.bus.moduleAddress = std::uint8_t(v); })},
        {"--inputs", number(255, true, [&](std::uint64_t v) { options.module.inputs = std::uint8_t(v); })},
        {"--outputs",
         number(255, true, [&](std::uint64_t v) { options.module.fixedOutputs = std::uint8_t(v); })},
        {"--worn-cell",
         number(65535, false, [&](std::uint64_t v) { options.module.wornCell = std::uint16_t(v); })},
        {"--drop-reply-bytes",
         number(UINT32_MAX, false,
                [&](std::uint64_t v) { server.bus.faults.droppedTailBytes = std::uint32_t(v); })},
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

    server.watchStandardInput = true;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        std::string name = arguments[index];
        std::optional<std::string> value;
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.erase(equals);
        }
        if (const auto flag = flags.find(name); flag != flags.end() && !value) {
            flag->second();
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) {
            parsed.error = "unknown option " + arguments[index];
            return parsed;
        }
        if (!value) {
            if (index + 1 == arguments.size()) {
                parsed.error = name + " needs a value";
                return parsed;
            }
            value = arguments[++index];
        }
        if (!option->second(*value)) {
            parsed.error = "invalid value for " + name + ": \"" + *value + "\"";
            return parsed;
        }
    }
    return parsed;
}

std::string usageText() {
    return R"(Usage: varnek-sim [options]
Creates one virtual USB-RS485 adapter and simulates one Varnek module on its bus.

Adapter:
  --description TEXT      USB description (default "Varnek RS485", at most 63 bytes)
  --serial TEXT           serial number (default VSIM0001; 1-49 of A-Z a-z 0-9 - _)
Module:
  --address N             module address 0-255 (default 1)
  --at89lp4052            listen at 625000 baud instead of 750000
  --image FILE            preload the program memory (file byte i at address i mod 65536;
                          a regular file of at most 16 MiB)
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
  --dump-memory FILE      write the 65536-byte program memory to FILE at the end
  --no-stdin              ignore standard input even when it is a pipe (otherwise the
                          end of a piped input ends the simulator, as a signal does)
  --help                  show this text
  --version               show the version
)";
}

} // namespace varnek::simulator
