// Judging the host's characters and answering its frames.
#include "sim/BusSession.h"

namespace varnek::simulator {

BusSession::BusSession(ModuleSimulator& module, const BusSettings& settings, TraceWriter& trace)
    : module_(module), settings_(settings), trace_(trace), decoder_(settings.moduleAddress) {}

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
    // The module's receiver takes 9-bit characters: one without a parity bit is too short and
    // arrives as garbage, like one sent at the wrong rate or with the wrong format.
    const bool readable =
        line_ && moduleCanRead(*line_, settings_.moduleBaud) && character.ninthBit != NinthBit::None;
    if (!readable) {
        decoder_.abandonFrame();
        return {};
    }
    const auto frame = decoder_.receive(character.data, character.ninthBit == NinthBit::One);
    if (!frame) return {};
    return applyFaults(module_.execute(*frame, now), settings_.faults);
}

} // namespace varnek::simulator
