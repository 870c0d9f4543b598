// One host's use of the adapter, from the open to the close: applies the host's line
// settings, judges every character as the module's receiver would, and turns the frames it
// reads into the module's replies. The module itself outlives the session.
#pragma once

#include "sim/BusDecoder.h"
#include "sim/HostRecord.h"
#include "sim/ModuleSimulator.h"
#include "sim/ReplyFaults.h"
#include "sim/TraceWriter.h"

#include <optional>
#include <vector>

namespace varnek::simulator {

struct BusSettings {
    std::uint8_t moduleAddress = 1;
    std::uint32_t moduleBaud = standardModuleBaud;
    ReplyFaults faults;
};

class BusSession {
public:
    BusSession(ModuleSimulator& module, const BusSettings& settings, TraceWriter& trace);

    // Handles one record from the host; returns the bytes the module sends in reply.
    std::vector<std::uint8_t> receive(const HostRecord& record, ModuleSimulator::Clock::time_point now);

    // The line settings in force; nothing before the host's first line record.
    const std::optional<LineSettings>& line() const { return line_; }

private:
    std::vector<std::uint8_t> receiveCharacter(const BusCharacter& character,
                                               ModuleSimulator::Clock::time_point now);

    ModuleSimulator& module_;
    BusSettings settings_;
    TraceWriter& trace_;
    BusDecoder decoder_;
    std::optional<LineSettings> line_;
};

} // namespace varnek::simulator
