// The command table of `varnek`, its help texts, and the help command.
#include "cli/CommandTable.h"

#include "cli/AdapterList.h"
#include "cli/Bridge.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/Session.h"

namespace varnek::cli {
namespace {

// Builds the row of a command that runSimpleCommand can carry out from its OneFrame alone, so such
// a command needs a table entry and no run function of its own. Fields of CommandRow not named
// here keep their defaults; a command that needs another one set, such as addressList or
// endsWithReport, is written out in the table instead.
CommandRow oneFrameCommand(const char* name, const char* synopsis, const char* summary, const char* details,
                           OneFrame frame) {
    return {.name = name,
            .synopsis = synopsis,
            .summary = summary,
            .details = details,
            .options = {},
            .runOnModule = runSimpleCommand,
            .oneFrame = std::move(frame)};
}

} // namespace

// One table serves the lookup of commands, the help texts and, through isCommandOption, the
// reading of the command line. A name in a row's options must be the long name exactly as
// optionTable() spells it: findOption refuses an option that has no row there, and a short name
// here would never match.
const std::vector<CommandRow>& commandTable() {
    // Built on the first call and kept until the program ends, which is what lets findCommand
    // return a reference into it. The order of the rows is the order in the program's help. Rows
    // name either runOnModule or runAlone: list, bridge and help use the second, the others the
    // first.
    static const std::vector<CommandRow> commands{
        oneFrameCommand("start", "", "run the module's program", "", {&Command::start}),
        oneFrameCommand("stop", "", "stop the module's program", "", {&Command::stop}),
        oneFrameCommand("step", "", "run one step of the module's program", "", {&Command::singleStep}),
        oneFrameCommand("unlock", "", "open the program memory for writing", "", {&Command::writeEnable}),
        oneFrameCommand("lock", "", "protect the program memory again", "", {&Command::writeDisable}),
        oneFrameCommand("restart", "", "restart the module", "", {&Command::restart}),
        oneFrameCommand("clear-vars", "", "set all 42 variables to 0", "", {&Command::clearVariables}),
        oneFrameCommand("cycle-time", "N", "set the cycle time to N x 10 ms (1 to 255)", "",
                        {&Command::cycleTime, {"N"}, 1}),
        oneFrameCommand(
            "set-bit", "ADDR DATA", "set (DATA not 0) or clear bit ADDR of the variables (ADDR 0 to 255)",
            "Bit ADDR is bit ADDR mod 8 of variable ADDR div 8.", {&Command::setBit, {"ADDR", "DATA"}}),
        oneFrameCommand("set-byte", "ADDR DATA", "set variable ADDR (0 to 255) to DATA (0 to 255)", "",
                        {&Command::setByte, {"ADDR", "DATA"}}),
        oneFrameCommand("ext-input", "BYTE", "set the external input byte Ie", "",
                        {&Command::externalInputs, {"BYTE"}}),
        oneFrameCommand("write-byte", "ADDR VALUE", "write one program byte at ADDR (0 to 65535)",
                        "The program memory must be unlocked; a locked module refuses (exit status 1).",
                        {&Command::programByte, {"ADDR", "VALUE"}, 0, true}),
        {.name = "read",
         .synopsis = "ADDR [COUNT] [-o FILE]",
         .summary = "read COUNT program bytes from ADDR (default 1)",
         .details = "Prints a hex dump, or with -o FILE writes the raw bytes to FILE (replaced only\n"
                    "once every byte was read; left as it was on any failure); --json prints\n"
                    "{\"address\", \"start\", \"bytes\"}.",
         .options = {"--output"},
         .runOnModule = runRead,
         .endsWithReport = true},
        {.name = "vars",
         .synopsis = "",
         .summary = "read the variable snapshot once and show it decoded",
         .details = "ST, Ie, Ii, Oo, Oi, Mo, Mi and the 42 variables; the I/O bytes also as bits\n"
                    "(bit 7 first). --json prints one object. With a list of addresses (-a 1,5,9)\n"
                    "each module is asked in turn; one that fails is reported on standard error\n"
                    "(and as an object with --json) and the others are still asked.",
         .options = {},
         .runOnModule = runVars,
         .addressList = true},
        {.name = "poll",
         .synopsis = "[--interval TIME] [--count N] [--csv]",
         .summary = "read snapshots at an interval, one line each",
         .details = "TIME is like 10ms or 2s (default 100ms). Without --count the poll runs until\n"
                    "Ctrl-C, which ends it after the last whole line. A readable table by default,\n"
                    "CSV with --csv, JSON lines with --json; each line names its module address.\n"
                    "With a list of addresses (-a 1,5,9 or 1-32) the modules are asked in turn, one\n"
                    "request at a time, each round --interval after the last; --count counts lines.\n"
                    "A module that stops answering, and one that answers again, is reported once on\n"
                    "standard error and the poll goes on with the others. Exit status 4 when some\n"
                    "module never answered, else that of the last failure, 0 when none failed.",
         .options = {"--interval", "--count", "--csv"},
         .runOnModule = runPoll,
         .endsWithReport = true,
         .addressList = true},
        {.name = "download",
         .synopsis = "FILE [--verify] [--start-address N] [--allow-wrap]",
         .summary = "write a program image to the module",
         .details = "File byte i goes to program address (N + i) mod 65536, one frame per byte, each\n"
                    "acknowledged before the next. --verify reads every byte back and names the first\n"
                    "address that differs. The program memory must be unlocked first.\n"
                    "FILE is a regular file or a pipe; an empty one is refused, and so is one longer\n"
                    "than the 65536 bytes of program memory unless --allow-wrap is given (its last\n"
                    "bytes then overwrite its first). Ctrl-C ends the download and names the\n"
                    "addresses written and not written (exit status 130).",
         .options = {"--verify", "--start-address", "--allow-wrap"},
         .runOnModule = runDownload,
         .endsWithReport = true},
        {.name = "scan",
         .synopsis = "[--from N] [--to N]",
         .summary = "list the addresses that answer a snapshot request",
         .details = "Asks each address from N to N (default 0 to 255) for a snapshot and prints each\n"
                    "that answers with a whole snapshot, with its ST byte and its answer time in ms,\n"
                    "and each that refuses (15) as refused. --json prints one array of objects with\n"
                    "address, st and ms. Waits at each address as long as the request and the\n"
                    "answer take on the line, plus the adapter's latency and a margin, unless\n"
                    "--timeout says otherwise, and where no whole answer came, until the line has\n"
                    "been quiet for 25 ms: an answer that comes late is reported on standard error,\n"
                    "never taken for the next address's.\n"
                    "Exit status 4 when none answered, 1 when none answered with a snapshot but\n"
                    "some refused or answered otherwise.",
         .options = {"--from", "--to"},
         .runOnModule = runScan,
         .timeoutFromLine = true},
        {.name = "list",
         .synopsis = "[--serials]",
         .summary = "list the adapters (as varnek-remote --list-adapters)",
         .details = "Backend, description, serial number, how each is reached and whether it can be\n"
                    "opened now. --serials prints only the serial numbers of the adapters described\n"
                    "\"Varnek RS485\", one a line, for scripts and the shell's completion. --json prints\n"
                    "one array: an object per adapter with its backend, description, serial,\n"
                    "reached_through, access and holder.",
         .options = {"--serials"},
         .runAlone = runList},
        {.name = "bridge",
         .synopsis = "",
         .summary = "serve this machine's adapters to varnek on another machine (run by ssh)",
         .details = "Run on the machine the adapter is plugged into, by ssh from a desk that gives\n"
                    "varnek or varnek-remote --remote HOST. Speaks the virtual bus's bridge\n"
                    "conversation on standard input and output: lists the adapters described\n"
                    "\"Varnek RS485\" (real ones and simulators), opens the one the desk names, and\n"
                    "carries its characters, each with its own ninth bit. Messages go to standard\n"
                    "error. Ends with status 0 at the end of its input, 2 when the input is not the\n"
                    "conversation, 3 when the open adapter was lost.",
         .options = {},
         .runAlone = runBridgeCommand},
        {.name = "help",
         .synopsis = "[COMMAND]",
         .summary = "show the help of a command",
         .details = "",
         .options = {},
         .runAlone = runHelp},
    };
    return commands;
}

// The name must match in full and in case; abbreviations are not tried. An empty name matches no
// row and throws like an unknown one, so a caller that treats a missing command differently has to
// test for it first.
const CommandRow& findCommand(const QString& name) {
    for (const CommandRow& command : commandTable())
        if (name == QLatin1String(command.name)) return command;
    throw Failure(ExitStatus::Usage,
                  QStringLiteral("unknown command %1; varnek help lists the commands").arg(name));
}

// Derived from the addressList flags, so a message built with it follows the table when another
// command gains the flag. With vars and poll flagged it gives "vars and poll"; a third command
// would give the form "a, b and c".
QString commandsTakingAddressLists() {
    QStringList names;
    for (const CommandRow& command : commandTable())
        if (command.addressList) names.append(QLatin1String(command.name));
    // takeLast needs a list that is not empty, which holds as long as at least one row sets
    // addressList. It also removes the name, so the join below covers only those before it and the
    // last one is not printed twice.
    const QString last = names.takeLast();
    // With a single flagged command nothing is left to join, and its name is returned without an
    // "and".
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Puts the text together from both tables, so a new option or command shows up without a change
// here. Only the introduction, the note on numbers and the exit statuses are fixed text.
QString programHelp() {
    QString text =
        QStringLiteral("Usage: varnek [options] COMMAND [ARGS]\n"
                       "Gives commands to a Varnek RS485 I/O module through its USB-RS485 adapter.\n"
                       "\n"
                       "Options:\n");
    // Each option's help in a column of its own, its further lines indented to that column.
    constexpr qsizetype helpColumn = 23;
    for (const OptionRow& option : optionTable()) {
        // An empty help marks an option that belongs to commands; it is explained in the details
        // of those commands and would only leave a bare name in this list.
        if (*option.help == '\0') continue;
        QString names = QLatin1String(option.name);
        // The short name goes in front, giving "-a, --address N" once the value's name is added.
        // Options without a short form start at the same margin and are not indented to line up
        // with the long names.
        if (*option.shortName != '\0') names = QLatin1String(option.shortName) + QStringLiteral(", ") + names;
        if (*option.valueName != '\0') names += QLatin1Char(' ') + QLatin1String(option.valueName);
        // The names are padded to 22 characters and one blank follows, so the help starts after
        // 23. "  --remote [USER@]HOST" fills the 22 exactly; leftJustified does not cut, so a
        // longer entry would push its first line to the right while its further lines stayed at
        // 23. The table's help texts therefore carry bare line breaks, and the indent is added
        // here.
        text += (QStringLiteral("  ") + names).leftJustified(helpColumn - 1) + QLatin1Char(' ') +
                QString::fromLatin1(option.help)
                    .replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(helpColumn, QLatin1Char(' '))) +
                QLatin1Char('\n');
    }
    text += QStringLiteral("Numbers are decimal, or hexadecimal after $, x or 0x.\n"
                           "\n"
                           "Commands:\n");
    // Names are padded to 12, which with the margin and the blank puts each summary after 15
    // characters. The longest names, such as "clear-vars", have 10, so there is room for two more
    // before the column breaks. A summary has to fit on one line, as its line breaks would not be
    // indented.
    for (const CommandRow& command : commandTable())
        text += QStringLiteral("  %1 %2\n")
                    .arg(QString::fromLatin1(command.name).leftJustified(12),
                         QString::fromLatin1(command.summary));
    // These numbers are written out and not taken from ExitStatus, so a change in what a status
    // means has to be made here too, and in the command details that mention statuses.
    text +=
        QStringLiteral("\n"
                       "Exit status: 0 done; 1 the module answered otherwise than expected; 2 usage, a bad\n"
                       "number, an unusable file, or standard output that cannot be written; 3 no adapter,\n"
                       "or the adapter was lost; 4 no answer within the timeout; 130 a download or read\n"
                       "ended by Ctrl-C. With --json, a failure also prints one JSON object on standard\n"
                       "output.\n");
    return text;
}

// Takes the row itself and not a name, so the lookup and its failure stay with findCommand and
// this function has no error case.
QString commandHelpText(const CommandRow& command) {
    // A command without arguments has an empty synopsis: no blank after its name.
    const QString usage =
        (QString::fromLatin1(command.name) + QLatin1Char(' ') + QString::fromLatin1(command.synopsis))
            .trimmed();
    // Both texts go in through one call of arg, which replaces the markers in a single pass; a
    // percent sign with a digit in the usage would not be taken for the summary's place.
    QString text =
        QStringLiteral("Usage: varnek [options] %1\n%2\n").arg(usage, QString::fromLatin1(command.summary));
    // Most one-frame commands have no details, and their help ends after the summary without a
    // trailing blank line. Details are stored without a final line break, which is added here, and
    // keep their own breaks unindented. Being appended and not passed through arg, they may
    // contain percent signs.
    if (*command.details != '\0')
        text += QLatin1Char('\n') + QString::fromLatin1(command.details) + QLatin1Char('\n');
    return text;
}

ExitStatus runHelp(const Invocation& invocation, Console& console) {
    // Checked before anything is printed, so a usage error leaves no partial help on the output.
    if (invocation.arguments.size() > 1)
        throw Failure(ExitStatus::Usage, QStringLiteral("help takes one COMMAND at most"));
    if (invocation.arguments.isEmpty())
        console.out << programHelp();
    else
        console.out << commandHelpText(findCommand(invocation.arguments.front()));
    return ExitStatus::Done;
}

} // namespace varnek::cli
