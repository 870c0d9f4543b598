// The command line of varnek-sim: what it accepts and how it is read.
#pragma once

#include "sim/AdapterServer.h"
#include "sim/ModuleSimulator.h"

#include <optional>
#include <string>
#include <vector>

namespace varnek::simulator {

// One module on the simulated bus as the command line describes it.
struct ModuleOptions {
    std::uint8_t address = defaultModuleAddress;
    ModuleSettings settings;
    ReplyFaults faults;
};

struct SimulatorOptions {
    AdapterServerSettings server; // directory left empty: the default adapter directory
    // One module per address, in the order the command line gives them; one module at the
    // default address when it gives none. The addresses differ from one another.
    std::vector<ModuleOptions> modules;
    std::string imageFile;       // preloads the program memory of every module
    std::string traceFile;       // "-" for standard output
    std::string lineCaptureFile; // VCD of both wires, written when the simulator ends
    std::string dumpMemoryFile;  // the first module's program memory is written here at the end
    bool helpRequested = false;
    bool versionRequested = false;
};

struct ParsedOptions {
    SimulatorOptions options;
    std::string error; // empty when the command line was understood
};

// Reads the arguments after the program name.
ParsedOptions parseOptions(const std::vector<std::string>& arguments);

// The text that --help prints.
std::string usageText();

} // namespace varnek::simulator
