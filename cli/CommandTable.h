// The commands of `varnek`: their names, arguments and help texts, and for the one-frame
// commands the module command each gives.
#pragma once

#include "protocol/Commands.h"

#include <QString>
#include <vector>

namespace varnek::cli {

struct SimpleCommand {
    const char* name;
    const CommandInfo& info;
    std::vector<const char*> arguments; // names of the payload bytes, in frame order
    int minimum = 0;                    // smallest value of each payload byte
    bool programAddress = false;        // write-byte: a 16-bit address, then the byte
};

const std::vector<SimpleCommand>& simpleCommands();
const SimpleCommand* findSimpleCommand(const QString& name);

struct CommandHelp {
    const char* name;
    const char* synopsis;             // arguments and options after the name
    const char* summary;              // one line
    const char* details;              // further lines, may be empty
    std::vector<const char*> options; // the command options it accepts (long names)
};

const std::vector<CommandHelp>& commandHelp();
const CommandHelp* findCommandHelp(const QString& name);

// `varnek --help`, and `varnek help COMMAND`.
QString programHelp();
QString commandHelpText(const CommandHelp& command);

} // namespace varnek::cli
