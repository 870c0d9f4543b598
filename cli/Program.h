// `varnek` as a whole: reads its command line, runs one command and returns the exit status.
// The program's main and the tests both run it; it needs a QCoreApplication.
#pragma once

#include "cli/Console.h"

#include <QStringList>
#include <cstdint>
#include <optional>

namespace varnek::cli {

class ModuleLink;
struct CommandRow;

class Program {
public:
    explicit Program(Console& console) : console_(console) {}
    // The arguments include the program's name first.
    int run(const QStringList& arguments);
    // Ctrl-C: a poll ends after its last whole line, a download with the addresses it wrote and
    // did not write, a read leaving its output file as it was (both exit status 130); any other
    // command ends at once, as it would without this handler.
    void interrupt();

private:
    int runCommand(const QStringList& arguments);

    Console& console_;
    const CommandRow* command_ = nullptr; // the command being run, once found in the table
    ModuleLink* link_ = nullptr;
    bool interrupted_ = false;
    bool json_ = false;                   // a failure is told as JSON on standard output too
    std::optional<std::uint8_t> address_; // the module a command spoke to, once known
};

} // namespace varnek::cli
