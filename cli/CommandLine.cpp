// Reading the command line of `varnek`.
#include "cli/CommandLine.h"

#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "runtime/IntegerConversion.h"

#include <functional>
#include <map>

namespace varnek::cli {
namespace {

[[noreturn]] void usageError(const QString& message) {
    throw Failure(ExitStatus::Usage, message);
}

// An option that some command of the table accepts, rather than one of the program's own.
bool isCommandOption(const QString& name) {
    for (const CommandRow& command : commandTable())
        for (const char* option : command.options)
            if (name == QLatin1String(option)) return true;
    return false;
}

} // namespace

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

int parseInterval(const QString& text) {
    QString number = text;
    int scale = 1;
    if (number.endsWith(QLatin1String("ms"))) {
        number.chop(2);
    } else if (number.endsWith(QLatin1Char('s'))) {
        number.chop(1);
        scale = 1000;
    }
    const std::optional<std::int32_t> value = TryStrToInt(number);
    constexpr int hourMs = 3600 * 1000;
    if (!value || *value < 1 || std::int64_t(*value) * scale > hourMs)
        usageError(QStringLiteral("--interval: '%1' is not a time from 1ms to 3600s (such as 10ms or 2s)")
                       .arg(text));
    return *value * scale;
}

Invocation parseCommandLine(const QStringList& arguments) {
    Invocation invocation;
    using Flag = std::function<void()>;
    using Valued = std::function<void(const QString& value)>;
    const std::map<QString, Flag> flags{
        {QStringLiteral("--at89lp4052"), [&] { invocation.at89lp4052 = true; }},
        {QStringLiteral("--json"), [&] { invocation.json = true; }},
        {QStringLiteral("--quiet"), [&] { invocation.quiet = true; }},
        {QStringLiteral("-q"), [&] { invocation.quiet = true; }},
        {QStringLiteral("--help"), [&] { invocation.help = true; }},
        {QStringLiteral("-h"), [&] { invocation.help = true; }},
        {QStringLiteral("--version"), [&] { invocation.version = true; }},
        {QStringLiteral("--csv"), [&] { invocation.csv = true; }},
        {QStringLiteral("--verify"), [&] { invocation.verify = true; }},
        {QStringLiteral("--serials"), [&] { invocation.serials = true; }},
        {QStringLiteral("--allow-wrap"), [&] { invocation.allowWrap = true; }},
    };
    const std::map<QString, Valued> valued{
        {QStringLiteral("--address"),
         [&](const QString& v) {
             invocation.address = std::uint8_t(parseNumber(v, 0, 255, QStringLiteral("--address")));
         }},
        {QStringLiteral("--adapter"),
         [&](const QString& v) {
             if (v.isEmpty()) usageError(QStringLiteral("--adapter needs a serial number"));
             invocation.adapterSerial = v;
         }},
        {QStringLiteral("--timeout"),
         [&](const QString& v) {
             invocation.timeoutMs = int(parseNumber(v, 1, 600000, QStringLiteral("--timeout")));
         }},
        {QStringLiteral("--output"),
         [&](const QString& v) {
             if (v.isEmpty()) usageError(QStringLiteral("--output needs a file name"));
             invocation.outputFile = v;
         }},
        {QStringLiteral("--interval"), [&](const QString& v) { invocation.intervalMs = parseInterval(v); }},
        {QStringLiteral("--count"),
         [&](const QString& v) {
             invocation.count = parseNumber(v, 1, INT32_MAX, QStringLiteral("--count"));
         }},
        {QStringLiteral("--start-address"),
         [&](const QString& v) {
             invocation.startAddress =
                 std::uint16_t(parseNumber(v, 0, 65535, QStringLiteral("--start-address")));
         }},
        {QStringLiteral("--from"),
         [&](const QString& v) {
             invocation.scanFrom = std::uint8_t(parseNumber(v, 0, 255, QStringLiteral("--from")));
         }},
        {QStringLiteral("--to"),
         [&](const QString& v) {
             invocation.scanTo = std::uint8_t(parseNumber(v, 0, 255, QStringLiteral("--to")));
         }},
    };
    const std::map<QString, QString> shortNames{
        {QStringLiteral("-a"), QStringLiteral("--address")},
        {QStringLiteral("-o"), QStringLiteral("--output")},
    };
    bool optionsEnded = false;
    for (qsizetype index = 1; index < arguments.size(); ++index) {
        QString name = arguments[index];
        const bool isOption = !optionsEnded && name.size() > 1 && name.startsWith(QLatin1Char('-')) &&
                              !(name.size() > 1 && name[1].isDigit());
        if (!optionsEnded && name == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (!isOption) {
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
            const QString first = name.left(2);
            if (shortNames.contains(first)) {
                value = name.mid(2);
                name = first;
                break;
            }
            const auto flag = flags.find(first);
            if (flag == flags.end()) usageError(QStringLiteral("unknown option %1").arg(arguments[index]));
            flag->second();
            name = QLatin1Char('-') + name.mid(2);
        }
        if (const qsizetype equals = name.indexOf(QLatin1Char('='));
            name.startsWith(QLatin1String("--")) && equals > 0) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        if (const auto shortName = shortNames.find(name); shortName != shortNames.end())
            name = shortName->second;
        if (isCommandOption(name) && !invocation.optionsGiven.contains(name))
            invocation.optionsGiven.append(name);
        if (const auto flag = flags.find(name); flag != flags.end()) {
            if (value) usageError(QStringLiteral("%1 takes no value").arg(name));
            flag->second();
            continue;
        }
        const auto option = valued.find(name);
        if (option == valued.end()) usageError(QStringLiteral("unknown option %1").arg(arguments[index]));
        if (!value) {
            if (index + 1 == arguments.size()) usageError(QStringLiteral("%1 needs a value").arg(name));
            value = arguments[++index];
        }
        option->second(*value);
    }
    if (invocation.scanFrom > invocation.scanTo)
        usageError(QStringLiteral("scan: --from %1 lies after --to %2")
                       .arg(invocation.scanFrom)
                       .arg(invocation.scanTo));
    return invocation;
}

} // namespace varnek::cli
