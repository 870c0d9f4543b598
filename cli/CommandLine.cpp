// Reading the command line of `varnek`.
#include "cli/CommandLine.h"

#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "runtime/IntegerConversion.h"

#include <array>

namespace varnek::cli {
namespace {

// A refusal leaves the parsers below as a Failure with the usage status, so a caller gets either a
// checked value or an exception. The [[noreturn]] matters to them: they test an optional, call
// this, and then dereference the optional without an else.
[[noreturn]] void usageError(const QString& message) {
    throw Failure(ExitStatus::Usage, message);
}

} // namespace

// Both bounds are inclusive, and callers lean on them for the narrowing that follows: a maximum of
// 255 is what makes a cast to std::uint8_t lossless. The text is read into 32 bits, so a maximum
// above INT32_MAX would admit nothing more.
std::int64_t parseNumber(const QString& text, std::int64_t minimum, std::int64_t maximum,
                         const QString& what) {
    const std::optional<std::int32_t> value = TryStrToInt(text);
    if (!value)
        usageError(QStringLiteral("%1: '%2' is not a number (decimal, or hexadecimal after $, x or 0x)")
                       .arg(what, text));
    // The number as written: a hexadecimal pattern of 32 bits reads as a negative value.
    if (*value < minimum || *value > maximum)
        usageError(QStringLiteral("%1: %2 is out of range (%3 to %4)")
                       .arg(what, text.trimmed())
                       .arg(minimum)
                       .arg(maximum));
    return *value;
}

// The result holds at least one address: splitting an empty text gives one empty item, which is
// refused. The --address option depends on that when it takes front(). "1,5-7" gives 1, 5, 6, 7.
std::vector<std::uint8_t> parseAddressList(const QString& text) {
    const QString what = QStringLiteral("--address");
    std::vector<std::uint8_t> addresses;
    std::array<bool, 256> given{};
    // Indexes the 256 flags without a check of its own, so an address must have passed parseNumber
    // with 0 to 255 first. In "1-3,2" the range sets flag 2 and the last item is then refused.
    const auto add = [&](std::int64_t address) {
        if (given[std::size_t(address)])
            usageError(QStringLiteral("%1: address %2 is given twice in '%3'; name each module once")
                           .arg(what)
                           .arg(address)
                           .arg(text));
        given[std::size_t(address)] = true;
        addresses.push_back(std::uint8_t(address));
    };
    for (const QString& item : text.split(QLatin1Char(','))) {
        if (item.trimmed().isEmpty())
            usageError(QStringLiteral("%1: '%2' has an empty item; write addresses and ranges such as "
                                      "1,5,9 or 1-32 or 0x10-0x1f")
                           .arg(what, text));
        // A '-' after the first character separates a range; one before it is a sign, which the
        // number's range refuses.
        const qsizetype dash = item.indexOf(QLatin1Char('-'), 1);
        // "-5" ends up here, since the search began at index 1, and fails as below 0. "0x10-0x1f"
        // has its dash at index 4 and is read as the range 16 to 31.
        if (dash < 0) {
            add(parseNumber(item, 0, 255, what));
            continue;
        }
        const QString firstText = item.left(dash);
        const QString lastText = item.mid(dash + 1);
        if (lastText.trimmed().isEmpty())
            usageError(QStringLiteral("%1: the range '%2' has no end; write it as 1-32").arg(what, item));
        const std::int64_t first = parseNumber(firstText, 0, 255, what);
        const std::int64_t last = parseNumber(lastText, 0, 255, what);
        // Equal ends are a valid range of one address, so "7-7" gives 7.
        if (first > last)
            usageError(QStringLiteral("%1: the range '%2' runs backwards; write it as %3-%4")
                           .arg(what, item, lastText.trimmed(), firstText.trimmed()));
        // The counter is wider than an address so that a range ending at 255 can stop: it reaches
        // 256, where a std::uint8_t would wrap to 0 and never end the loop.
        for (std::int64_t address = first; address <= last; ++address)
            add(address);
    }
    return addresses;
}

int parseInterval(const QString& text) {
    QString number = text;
    int scale = 1;
    // "ms" has to be tested before "s", because "10ms" ends in both; the other order would leave
    // "10m", which is no number.
    if (number.endsWith(QLatin1String("ms"))) {
        number.chop(2);
    } else if (number.endsWith(QLatin1Char('s'))) {
        number.chop(1);
        scale = 1000;
    }
    const std::optional<std::int32_t> value = TryStrToInt(number);
    constexpr int hourMs = 3600 * 1000;
    // The product is formed in 64 bits because a large count of seconds times 1000 overflows an
    // int. Past this check it is at most 3600000, so the int product returned is exact: "3600s"
    // passes, "3601s" does not.
    if (!value || *value < 1 || std::int64_t(*value) * scale > hourMs)
        usageError(QStringLiteral("--interval: '%1' is not a time from 1ms to 3600s (such as 10ms or 2s)")
                       .arg(text));
    return *value * scale;
}

const std::vector<OptionRow>& optionTable() {
    // Built on the first call and kept until the program ends, so the pointers findOption hands
    // out stay valid. The setters capture nothing, which lets them convert to the plain function
    // pointer in OptionRow.
    static const std::vector<OptionRow> options{
        {"--address", "-a", "N",
         "module address, 0 to 255 (default 1); vars and poll\n"
         "also take a list: 1,5,9 or 1-32 or 0x10-0x1f,40",
         [](Invocation& invocation, const QString& value) {
             // Assigns the whole list, so a repeated -a replaces the earlier one. The single
             // address must be taken after it to stay the first of the list.
             invocation.moduleAddresses = parseAddressList(value);
             invocation.moduleAddress = invocation.moduleAddresses.front();
         }},
        {"--adapter", "", "SERIAL",
         "the adapter with this serial number, HOST:SERIAL for one\n"
         "of a remote host (default: the one adapter described\n"
         "\"Varnek RS485\")",
         [](Invocation& invocation, const QString& value) {
             if (value.isEmpty()) usageError(QStringLiteral("--adapter needs a serial number"));
             invocation.adapterSerial = value;
         }},
        {"--remote", "", "[USER@]HOST",
         "also the adapters of HOST, reached through ssh (may be\n"
         "given again; VARNEK_REMOTE adds hosts separated by commas)",
         [](Invocation& invocation, const QString& value) { invocation.remoteHosts.append(value); }},
        {"--at89lp4052", "", "", "the AT89LP4052 module (625000 baud instead of 750000)",
         [](Invocation& invocation, const QString&) { invocation.at89lp4052 = true; }},
        {"--timeout", "", "MS",
         "how long to wait for a reply, 1 to 600000 (default 1000;\n"
         "scan: as long as a snapshot takes on the line)",
         [](Invocation& invocation, const QString& value) {
             invocation.timeoutMs = int(parseNumber(value, 1, 600000, QStringLiteral("--timeout")));
         }},
        {"--json", "", "", "machine-readable output",
         [](Invocation& invocation, const QString&) { invocation.json = true; }},
        {"--quiet", "-q", "", "no messages but errors",
         [](Invocation& invocation, const QString&) { invocation.quiet = true; }},
        {"--help", "-h", "", "show this text",
         [](Invocation& invocation, const QString&) { invocation.help = true; }},
        {"--version", "", "", "show the version",
         [](Invocation& invocation, const QString&) { invocation.version = true; }},
        {"--output", "-o", "FILE", "",
         [](Invocation& invocation, const QString& value) {
             if (value.isEmpty()) usageError(QStringLiteral("--output needs a file name"));
             invocation.outputFile = value;
         }},
        {"--interval", "", "TIME", "",
         [](Invocation& invocation, const QString& value) { invocation.intervalMs = parseInterval(value); }},
        {"--count", "", "N", "",
         [](Invocation& invocation, const QString& value) {
             // INT32_MAX is the largest number parseNumber can read, so the bound only excludes 0
             // and negative counts.
             invocation.count = parseNumber(value, 1, INT32_MAX, QStringLiteral("--count"));
         }},
        {"--csv", "", "", "", [](Invocation& invocation, const QString&) { invocation.csv = true; }},
        {"--verify", "", "", "", [](Invocation& invocation, const QString&) { invocation.verify = true; }},
        {"--start-address", "", "N", "",
         [](Invocation& invocation, const QString& value) {
             invocation.startProgramAddress =
                 std::uint16_t(parseNumber(value, 0, 65535, QStringLiteral("--start-address")));
         }},
        {"--allow-wrap", "", "", "",
         [](Invocation& invocation, const QString&) { invocation.allowWrap = true; }},
        {"--from", "", "N", "",
         [](Invocation& invocation, const QString& value) {
             invocation.scanFrom = std::uint8_t(parseNumber(value, 0, 255, QStringLiteral("--from")));
         }},
        {"--to", "", "N", "",
         [](Invocation& invocation, const QString& value) {
             invocation.scanTo = std::uint8_t(parseNumber(value, 0, 255, QStringLiteral("--to")));
         }},
        {"--serials", "", "", "", [](Invocation& invocation, const QString&) { invocation.serials = true; }},
    };
    return options;
}

const OptionRow* findOption(const QString& name) {
    // The test for an empty short name keeps an empty name from matching the first option that has
    // no short form.
    for (const OptionRow& option : optionTable())
        if (name == QLatin1String(option.name) ||
            (*option.shortName != '\0' && name == QLatin1String(option.shortName)))
            return &option;
    return nullptr;
}

// Compares long names only, so a short form such as "-o" must be turned into "--output" before
// asking.
bool isCommandOption(const QString& name) {
    for (const CommandRow& command : commandTable())
        for (const char* option : command.options)
            if (name == QLatin1String(option)) return true;
    return false;
}

Invocation parseCommandLine(const QStringList& arguments) {
    Invocation invocation;
    bool optionsEnded = false;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        QString name = arguments[index];
        // A lone "-" and a word such as "-5" count as positional, so a negative number reaches the
        // command as an argument instead of failing as an unknown option.
        const bool isOption = !optionsEnded && name.size() > 1 && name.startsWith(QLatin1Char('-')) &&
                              !(name.size() > 1 && name[1].isDigit());
        if (!optionsEnded && name == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!isOption) {
            // The first positional word is the command wherever it stands, so options may come
            // before or after it.
            if (invocation.command.isEmpty())
                invocation.command = name;
            else
                invocation.arguments.append(name);
            continue;
        }
        std::optional<QString> value;
        // Joined short options: "-qa 3" is "-q -a 3"; a short option that takes a value takes
        // the rest of the word, so "-a3" is "-a 3".
        while (!name.startsWith(QLatin1String("--")) && name.size() > 2) {
            const OptionRow* first = findOption(name.left(2));
            if (first == nullptr) usageError(QStringLiteral("unknown option %1").arg(arguments[index]));
            if (*first->valueName != '\0') {
                // Sets the value and leaves the loop with the two-character name, so the code
                // below handles "-a3" like "-a 3". An "=" is not special here: "-o=x" names the
                // file "=x".
                value = name.mid(2);
                name.truncate(2);
                break;
            }
            // Nothing is added to optionsGiven on this path, which suffices while the short
            // options without a value, -q and -h, are in no command's list. For "-qa3" this sets
            // quiet, and "-a3" goes round again.
            first->set(invocation, QString());
            name = QLatin1Char('-') + name.mid(2);
        }
        if (const qsizetype equals = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && equals > 0) {
            // Cuts at the first "=", so "--output=a=b" gives "a=b". "--adapter=" gives a value
            // that is present but empty, so the next word is not taken in its place.
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        const OptionRow* option = findOption(name);
        if (option == nullptr) usageError(QStringLiteral("unknown option %1").arg(arguments[index]));
        const QString longName = QLatin1String(option->name);
        // Recorded under the long name and once, so "-o" and "--output" look the same to whoever
        // checks the list.
        if (isCommandOption(longName) && !invocation.optionsGiven.contains(longName))
            invocation.optionsGiven.append(longName);
        if (*option->valueName == '\0') {
            if (value) usageError(QStringLiteral("%1 takes no value").arg(longName));
            option->set(invocation, QString());
            continue;
        }
        if (!value) {
            if (index + 1 == arguments.size()) usageError(QStringLiteral("%1 needs a value").arg(longName));
            // The next word is taken whatever it looks like, even "--json" or "--", and the
            // increment keeps the loop from reading it again.
            value = arguments[++index];
        }
        option->set(invocation, *value);
    }
    // Can only be checked once all words are read, as --from and --to come in either order and one
    // alone is compared with the other's default. Equal ends are allowed, and the check runs
    // whatever the command is.
    if (invocation.scanFrom > invocation.scanTo)
        usageError(QStringLiteral("scan: --from %1 lies after --to %2")
                       .arg(invocation.scanFrom)
                       .arg(invocation.scanTo));
    return invocation;
}

} // namespace varnek::cli
