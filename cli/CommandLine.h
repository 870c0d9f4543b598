// The command line of `varnek`: the table of its options, and the reading of global options,
// one command and its arguments and options into an Invocation. Numbers are read as the window
// reads its fields (decimal, or hexadecimal after "$", "x" or "0x") and must lie in the range of
// what they stand for.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace varnek::cli {

struct Invocation {
    QString command;       // empty: none given
    QStringList arguments; // the command's positional arguments, unread
    // Global options.
    std::uint8_t moduleAddress = 1; // the first of moduleAddresses
    // -a: every address given, in the order written; one for most commands, a list for those
    // that talk to several modules in turn (vars, poll).
    std::vector<std::uint8_t> moduleAddresses{1};
    QString adapterSerial;   // empty: the one adapter described "Varnek RS485"
    QStringList remoteHosts; // --remote, in order: benches whose adapters are listed too
    bool at89lp4052 = false;
    std::optional<int> timeoutMs; // empty: the command's default
    bool json = false;
    bool quiet = false;
    bool help = false;
    bool version = false;
    // Command options.
    QString outputFile;                    // read -o
    int intervalMs = 100;                  // poll --interval
    std::optional<std::int64_t> count;     // poll --count
    bool csv = false;                      // poll --csv
    bool verify = false;                   // download --verify
    bool allowWrap = false;                // download --allow-wrap
    std::uint16_t startProgramAddress = 0; // download --start-address
    std::uint8_t scanFrom = 0;             // scan --from
    std::uint8_t scanTo = 255;             // scan --to
    bool serials = false;                  // list --serials
    QStringList optionsGiven;              // long names of the command options used, for checking
};

// An option of the command line: the program's own, or one that commands accept (which command
// takes which is the command table's).
struct OptionRow {
    const char* name;      // the long name, "--address"
    const char* shortName; // "-a", or empty
    const char* valueName; // what its value is called, "N"; empty for an option without a value
    // The program's options: its lines in `varnek --help`. Empty for a command option, which the
    // help of its commands explains.
    const char* help;
    void (*set)(Invocation& invocation, const QString& value); // value empty for one without
};

const std::vector<OptionRow>& optionTable();
// The option of that long or short name, or none.
const OptionRow* findOption(const QString& name);
// Whether a command of the table accepts the option of that long name, rather than the program.
bool isCommandOption(const QString& name);

// Reads the arguments after the program's name; throws Failure (usage) for what it cannot read.
Invocation parseCommandLine(const QStringList& arguments);

// A number as the window reads it, within [minimum, maximum]; `what` names it in the message
// of the Failure (usage) thrown otherwise.
std::int64_t parseNumber(const QString& text, std::int64_t minimum, std::int64_t maximum,
                         const QString& what);

// The addresses of -a: "5", or a list of numbers and ranges such as "1,5,9", "1-32" or
// "0x10-0x1f,40"; each address once, in the order written. Throws Failure (usage) for an empty
// item, a range that runs backwards, a number out of 0 to 255 and an address given twice.
std::vector<std::uint8_t> parseAddressList(const QString& text);

// A time such as "10ms", "2s" or "250" (milliseconds), 1 ms to one hour.
int parseInterval(const QString& text);

} // namespace varnek::cli
