// varnek-sim: one virtual USB-RS485 adapter with simulated Varnek modules on its bus (one by
// default), for trying and testing the program without hardware. Options: varnek-sim --help.
#include "sim/AdapterServer.h"
#include "sim/LineCapture.h"
#include "sim/ProgramImage.h"
#include "sim/SimulatorOptions.h"
#include "sim/TraceWriter.h"
#include "virtualbus/AdapterFolder.h"

#include <csignal>
#include <cstdio>
#include <deque>
#include <memory>

using namespace varnek::simulator;

namespace {

// Builds the simulated modules and the bus list that points to them, loads their program memory,
// opens the trace and the line capture, and then stays in the server's run until it ends. Signal
// handlers take no context, so they reach the server through this global pointer. The capture is
// finished and the memory dumped after run returns. The exit status is 2 for a command line that
// was not understood and 1 for a later failure.
AdapterServer* runningServer = nullptr;

void stopOnSignal(int) {
    if (runningServer != nullptr) runningServer->requestStop();
}

void installSignalHandlers() {
    // The empty braces leave sa_flags zero, so without SA_RESTART a blocking read interrupted by
    // one of these signals fails with EINTR instead of resuming.
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The terminal that started it was closed: end as cleanly as on SIGTERM.
    sigaction(SIGHUP, &action, nullptr);
    // Writing to a peer that has closed then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

int fail(const std::string& message) {
    std::fprintf(stderr, "varnek-sim: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "varnek-sim: %s\n%s", parsed.error.c_str(), usageText().c_str());
        return 2;
    }
    SimulatorOptions options = parsed.options;
    if (options.helpRequested) {
        std::fputs(usageText().c_str(), stdout);
        return 0;
    }
    if (options.versionRequested) {
        std::puts("varnek-sim " VARNEK_VERSION);
        return 0;
    }
    if (options.server.directory.empty()) options.server.directory = varnek::virtualbus::adapterFolderPath();

    // A deque, so that the modules stay where the bus found them.
    std::deque<ModuleSimulator> modules;
    std::vector<BusModule> bus;
    const auto started = ModuleSimulator::Clock::now();
    for (const ModuleOptions& module : options.modules) {
        modules.emplace_back(module.settings, started);
        bus.push_back({module.address, &modules.back(), module.faults});
    }
    // This step and the dump at the end call front(), which needs at least one module; the options
    // hold one at the default address when the command line names none.
    if (!options.imageFile.empty()) {
        // Read once: the file is not read again for every module, and all get the same bytes.
        ProgramMemory& first = modules.front().programMemory();
        if (const std::string error = loadProgramImage(options.imageFile, first); !error.empty())
            return fail(error);
        for (ModuleSimulator& module : modules)
            module.programMemory() = first;
    }

    // Owns just a file opened here. Standard output goes into traceStream alone, so it is not
    // closed with this pointer.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> traceFile(nullptr, &std::fclose);
    std::FILE* traceStream = nullptr;
    if (options.traceFile == "-") {
        traceStream = stdout;
    } else if (!options.traceFile.empty()) {
        traceFile.reset(std::fopen(options.traceFile.c_str(), "w"));
        if (!traceFile) return fail("cannot create the trace file " + options.traceFile);
        traceStream = traceFile.get();
    }
    TraceWriter trace(traceStream);

    std::unique_ptr<LineCapture> capture;
    if (!options.lineCaptureFile.empty()) {
        capture = std::make_unique<LineCapture>(options.server.pacing, options.server.bus.moduleBaud,
                                                LineCapture::Clock::now());
        if (const std::string error = capture->open(options.lineCaptureFile); !error.empty())
            return fail(error);
    }

    AdapterServer server(options.server, bus, trace, capture.get());
    runningServer = &server;
    installSignalHandlers();
    if (const std::string error = server.listen(); !error.empty()) return fail(error);
    // Printed once listening has succeeded, so a script can wait for this line before it connects.
    // It goes to stderr because stdout may carry the trace.
    std::fprintf(stderr, "listening %s\n", server.socketPath().c_str());
    std::fflush(stderr);

    server.run();
    // The handlers stay installed, but a signal arriving from here on finds no server and does
    // nothing, so it does not cut short the files written below.
    runningServer = nullptr;

    if (capture) {
        if (const std::string error = capture->finish(); !error.empty()) return fail(error);
    }

    if (!options.dumpMemoryFile.empty()) {
        if (const std::string error =
                dumpProgramMemory(options.dumpMemoryFile, modules.front().programMemory());
            !error.empty())
            return fail(error);
    }
    return 0;
}
