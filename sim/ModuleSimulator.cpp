// Command execution, the running light, the moving inputs and the variable snapshot of the
// simulated module.
#include "sim/ModuleSimulator.h"

#include "protocol/Frame.h"

#include <algorithm>
#include <iterator>

namespace varnek::simulator {

ModuleSimulator::ModuleSimulator(const ModuleSettings& settings, Clock::time_point now)
    : settings_(settings), running_(settings.startRunning), lastCycle_(now), started_(now) {}

std::vector<std::uint8_t> ModuleSimulator::execute(const Frame& frame, Clock::time_point now) {
    runCyclesUntil(now);
    const std::vector<std::uint8_t>& payload = frame.payload;
    switch (frame.command) {
    case CommandCode::start:
        if (!running_) lastCycle_ = now;
        running_ = true;
        break;
    case CommandCode::stop:
        running_ = false;
        break;
    case CommandCode::singleStep:
        stepLight();
        break;
    case CommandCode::writeEnable:
        writeEnabled_ = true;
        break;
    case CommandCode::writeDisable:
        writeEnabled_ = false;
        break;
    case CommandCode::programByte:
        if (!writeEnabled_) return {refused};
        program_[std::size_t(payload[0]) | std::size_t(payload[1]) << 8] = payload[2];
        break;
    case CommandCode::readProgramByte: {
        const auto address = std::uint16_t(payload[0] | payload[1] << 8);
        const bool worn = settings_.wornCell == address;
        return {acknowledge, std::uint8_t(program_[address] ^ (worn ? 0x01 : 0x00))};
    }
    case CommandCode::readVariables:
        return snapshot(now);
    case CommandCode::cycleTime:
        // A cycle cannot take no time; 0 counts as the shortest cycle.
        cycleTime_ = std::max<std::uint8_t>(payload[0], 1);
        break;
    case CommandCode::clearVariables:
        variables_.fill(0);
        break;
    case CommandCode::setBit: {
        // Bit address b is bit b mod 8 of variable b div 8; any value but 0 sets it.
        std::uint8_t& variable = variables_[payload[0] / 8];
        const auto mask = std::uint8_t(1u << (payload[0] % 8));
        variable = payload[1] != 0 ? std::uint8_t(variable | mask) : std::uint8_t(variable & ~mask);
        break;
    }
    case CommandCode::setByte:
        // Addresses past the last variable hit nothing, but the command is still acknowledged.
        if (payload[0] < variableCount) variables_[payload[0]] = payload[1];
        break;
    case CommandCode::externalInputs:
        externalInputs_ = payload[0];
        break;
    case CommandCode::restart:
        running_ = settings_.startRunning;
        lastCycle_ = now;
        cycleTime_ = startCycleTime;
        variables_.fill(0);
        break;
    case CommandCode::eraseProgram:
    default:
        return {};
    }
    return {acknowledge};
}

std::vector<std::uint8_t> ModuleSimulator::snapshot(Clock::time_point now) {
    runCyclesUntil(now);
    // Sized once and filled in place: growing a vector from an 8-byte start trips a false
    // array-bounds warning of GCC 12 in optimised builds.
    const std::uint8_t head[] = {acknowledge, status(),    externalInputs_, inputsAt(now),
                                 outputsOo(), outputsOi(), markersMo_,      markersMi_};
    std::vector<std::uint8_t> bytes(std::size(head) + variables_.size());
    std::copy(std::begin(head), std::end(head), bytes.begin());
    std::copy(variables_.begin(), variables_.end(), bytes.begin() + std::size(head));
    return bytes;
}

void ModuleSimulator::runCyclesUntil(Clock::time_point now) {
    if (!running_ || now <= lastCycle_) return;
    const auto cycles = (now - lastCycle_) / cyclePeriod();
    lastCycle_ += cycles * cyclePeriod();
    if (cycles > 0) followedOutputs_ = inputsAt(lastCycle_);
    // The light comes round every 16 cycles, so only the remainder moves it.
    for (auto i = cycles % 16; i > 0; --i)
        stepLight();
}

void ModuleSimulator::stepLight() {
    lightPosition_ = (lightPosition_ + 1) % 16;
}

std::uint8_t ModuleSimulator::inputsAt(Clock::time_point now) const {
    if (settings_.inputMotion == InputMotion::None || settings_.inputPeriod.count() <= 0)
        return settings_.inputs;
    const auto steps = now > started_ ? (now - started_) / settings_.inputPeriod : 0;
    if (settings_.inputMotion == InputMotion::WalkingBit) return std::uint8_t(1u << (steps % 8));
    return std::uint8_t((settings_.inputs + steps) & 0xFF);
}

std::uint8_t ModuleSimulator::status() const {
    return std::uint8_t((running_ ? statusRunning : 0) | (writeEnabled_ ? statusWriteEnabled : 0));
}

std::uint8_t ModuleSimulator::outputsOo() const {
    if (settings_.fixedOutputs) return *settings_.fixedOutputs;
    if (settings_.inputMotion != InputMotion::None) return followedOutputs_;
    return lightPosition_ >= 8 ? std::uint8_t(1u << (lightPosition_ - 8)) : 0;
}

std::uint8_t ModuleSimulator::outputsOi() const {
    if (settings_.fixedOutputs) return *settings_.fixedOutputs;
    if (settings_.inputMotion != InputMotion::None) return followedOutputs_;
    return lightPosition_ < 8 ? std::uint8_t(1u << lightPosition_) : 0;
}

ModuleSimulator::Clock::duration ModuleSimulator::cyclePeriod() const {
    return std::chrono::milliseconds(10) * cycleTime_;
}

} // namespace varnek::simulator
