// The one table of the commands of `varnek`: for each its name, arguments, help text, the
// command options it accepts and the function that runs it. The program finds a command here
// and nowhere else; a test holds the bash completion and the manual page to the same table.
#pragma once

#include "cli/ExitStatus.h"
#include "protocol/Commands.h"

#include <QString>
#include <vector>

namespace varnek::cli {

struct Console;
struct Invocation;
struct Session;

// What a one-frame command sends: the module command, with payload bytes read from its
// arguments in frame order.
struct OneFrame {
    const CommandInfo* info = nullptr;    // none: the command is not a one-frame command
    std::vector<const char*> arguments{}; // names of the payload bytes, as the usage errors name them
    int minimum = 0;                      // smallest value of each payload byte
    bool programAddress = false;          // write-byte: a 16-bit address, then the byte
};

struct CommandRow {
    const char* name;
    const char* synopsis;             // arguments and options after the name
    const char* summary;              // one line
    const char* details;              // further lines, may be empty
    std::vector<const char*> options; // the command options it accepts (long names)
    // Exactly one of the two is set: a command that needs no module, or one that runs over a
    // link opened for it.
    ExitStatus (*runAlone)(const Invocation& invocation, Console& console) = nullptr;
    ExitStatus (*runOnModule)(const Session& session) = nullptr;
    OneFrame oneFrame{};         // for the one-frame commands, what their frame holds
    int defaultTimeoutMs = 1000; // how long to wait for a reply unless --timeout says
    // Instead, wait as long as a snapshot takes on the line (snapshotWaitMs), unless --timeout says.
    bool timeoutFromLine = false;
    bool endsWithReport = false; // Ctrl-C ends it with what it had done, rather than at once
    bool addressList = false;    // -a may name several modules, asked in turn
};

const std::vector<CommandRow>& commandTable();
// The command of that name; throws Failure (usage) for a name the table does not hold.
const CommandRow& findCommand(const QString& name);

// The names of the commands that take a list of addresses, "vars and poll".
QString commandsTakingAddressLists();

// `varnek --help`, and `varnek help COMMAND`.
QString programHelp();
QString commandHelpText(const CommandRow& command);

// `varnek help [COMMAND]`.
ExitStatus runHelp(const Invocation& invocation, Console& console);

} // namespace varnek::cli
