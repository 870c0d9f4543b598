// One host's use of the adapter, from the open to the close: applies the host's line
// settings, judges every character as the modules' receivers would, and turns the frames they
// read into the replies of the module each frame is addressed to. The modules themselves
// outlive the session.
#pragma once

#include "sim/BusDecoder.h"
#include "sim/ModuleSimulator.h"
#include "sim/ReplyFaults.h"
#include "sim/TraceWriter.h"
#include "virtualbus/HostRecord.h"

#include <optional>
#include <vector>

namespace varnek::simulator {

// The address a module answers to unless it is given one.
constexpr std::uint8_t defaultModuleAddress = 1;

struct BusSettings {
    std::uint32_t moduleBaud = standardModuleBaud; // shared by every module on the bus
};

// One module on the bus: the address it answers to and the faults put into its replies.
// Each module has its own memory, variables, run state and cycle.
struct BusModule {
    std::uint8_t address = defaultModuleAddress;
    ModuleSimulator* module = nullptr; // not owned; outlives every session
    ReplyFaults faults;
};

class BusSession {
public:
    // The modules' addresses differ from one another; a frame to any other address is not answered.
    BusSession(const std::vector<BusModule>& modules, const BusSettings& settings, TraceWriter& trace);
    // A bus with this one module at the default address, answering without faults.
    BusSession(ModuleSimulator& module, const BusSettings& settings, TraceWriter& trace);

    // Handles one record from the host; returns the bytes the module sends in reply.
    std::vector<std::uint8_t> receive(const HostRecord& record, ModuleSimulator::Clock::time_point now);

    // The line settings in force; nothing before the host's first line record.
    const std::optional<LineSettings>& line() const { return line_; }

private:
    // A module with the receiver that reads the bus for it.
    struct Listener {
        BusModule module;
        BusDecoder decoder;
    };

    std::vector<std::uint8_t> receiveCharacter(const BusCharacter& character,
                                               ModuleSimulator::Clock::time_point now);

    std::vector<Listener> listeners_;
    BusSettings settings_;
    TraceWriter& trace_;
    std::optional<LineSettings> line_;
};

} // namespace varnek::simulator
