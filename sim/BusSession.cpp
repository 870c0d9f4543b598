// Judging the host's characters and answering its frames.
#include "sim/BusSession.h"

namespace varnek::simulator {

BusSession::BusSession(const std::vector<BusModule>& modules, const BusSettings& settings, TraceWriter& trace)
    : settings_(settings), trace_(trace) {
    listeners_.reserve(modules.size());
    for (const BusModule& module : modules)
        listeners_.push_back({module, BusDecoder(module.address)});
}

BusSession::BusSession(ModuleSimulator& module, const BusSettings& settings, TraceWriter& trace)
    : BusSession({BusModule{defaultModuleAddress, &module, {}}}, settings, trace) {}

std::vector<std::uint8_t> BusSession::receive(const HostRecord& record,
                                              ModuleSimulator::Clock::time_point now) {
    switch (record.kind) {
    case HostRecord::Kind::Line:
        // The driver repeats its settings on every change request; only real changes are traced.
        if (line_ != record.line) trace_.lineSettings(record.line);
        line_ = record.line;
        return {};
    case HostRecord::Kind::Character:
        return receiveCharacter(record.character, now);
    case HostRecord::Kind::Purge:
        return {};
    }
    return {};
}

std::vector<std::uint8_t> BusSession::receiveCharacter(const BusCharacter& character,
                                                       ModuleSimulator::Clock::time_point now) {
    trace_.hostCharacter(character);
    // The modules' receivers take 9-bit characters: one without a parity bit is too short and
    // arrives as garbage, like one sent at the wrong rate or with the wrong format.
    const bool readable =
        line_ && moduleCanRead(*line_, settings_.moduleBaud) && character.ninthBit != NinthBit::None;
    std::vector<std::uint8_t> reply;
    // Every module's receiver sees every character, as on a shared pair of wires; only the
    // module a frame is addressed to reads it to the end.
    for (Listener& listener : listeners_) {
        if (!readable) {
            listener.decoder.abandonFrame();
            continue;
        }
        const auto frame = listener.decoder.receive(character.data, character.ninthBit == NinthBit::One);
        if (!frame) continue;
        reply = applyFaults(listener.module.module->execute(*frame, now), listener.module.faults);
        // With one module the answer's origin goes without saying, and the trace keeps its
        // one-module form.
        if (!reply.empty() && listeners_.size() > 1) trace_.answeringModule(listener.module.address);
    }
    return reply;
}

} // namespace varnek::simulator
