// The simulated module: its program memory, run state, cycle time, I/O bytes and variables,
// and the reply it gives to each frame addressed to it.
#pragma once

#include "sim/ModuleCommand.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace varnek::simulator {

// How the inputs Ii change by themselves, one step every inputPeriod from the start.
enum class InputMotion {
    None,       // they hold `inputs`
    WalkingBit, // one set bit moving from bit 0 to bit 7 and round again
    Counter,    // counting up from `inputs`, round after 255
};

struct ModuleSettings {
    bool startRunning = false;
    std::uint8_t inputs = 0x00;               // Ii
    std::optional<std::uint8_t> fixedOutputs; // Oo and Oi held at this value
    // A worn program memory cell: bit 0 of the byte at this address reads back inverted, so a
    // verifying download has something to find.
    std::optional<std::uint16_t> wornCell{};
    InputMotion inputMotion = InputMotion::None;
    std::chrono::milliseconds inputPeriod{100};
};

// Module without a program of its own: while it runs, each cycle moves one lit bit a place
// further through Oi (bits 0 to 7) and then Oo (bits 0 to 7), so that the outputs show life.
// When the inputs move by themselves, the outputs instead follow the inputs: each cycle copies
// Ii as of that cycle to Oo and Oi, as a module program that mirrors its inputs would.
// Time is passed in by the caller, so tests can drive the cycles without waiting.
class ModuleSimulator {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t programSize = 65536;
    static constexpr std::size_t variableCount = 42;
    static constexpr std::size_t snapshotSize = 50;
    static constexpr std::uint8_t startCycleTime = 10; // units of 10 ms
    static constexpr std::uint8_t acknowledge = 0x06;
    static constexpr std::uint8_t refused = 0x15;

    // Bits of the status byte ST.
    static constexpr std::uint8_t statusRunning = 0x01;
    static constexpr std::uint8_t statusWriteEnabled = 0x02;

    ModuleSimulator(const ModuleSettings& settings, Clock::time_point now);

    // Carries out a frame addressed to this module and returns its reply (empty: no reply).
    std::vector<std::uint8_t> execute(const Frame& frame, Clock::time_point now);

    std::array<std::uint8_t, programSize>& programMemory() { return program_; }
    const std::array<std::uint8_t, programSize>& programMemory() const { return program_; }

    bool running() const { return running_; }
    bool writeEnabled() const { return writeEnabled_; }
    std::uint8_t cycleTime() const { return cycleTime_; }
    const std::array<std::uint8_t, variableCount>& variables() const { return variables_; }

    // The 50 bytes of a variable snapshot as of now: 0x06, ST, Ie, Ii, Oo, Oi, Mo, Mi, variables.
    std::vector<std::uint8_t> snapshot(Clock::time_point now);

private:
    void runCyclesUntil(Clock::time_point now);
    std::uint8_t inputsAt(Clock::time_point now) const;
    void stepLight();
    std::uint8_t status() const;
    std::uint8_t outputsOo() const;
    std::uint8_t outputsOi() const;
    Clock::duration cyclePeriod() const;

    ModuleSettings settings_;
    std::array<std::uint8_t, programSize> program_{};
    std::array<std::uint8_t, variableCount> variables_{};
    bool running_ = false;
    bool writeEnabled_ = false;
    std::uint8_t cycleTime_ = startCycleTime;
    std::uint8_t externalInputs_ = 0; // Ie
    std::uint8_t markersMo_ = 0;      // no program runs, so the markers never change
    std::uint8_t markersMi_ = 0;
    int lightPosition_ = 0; // 0 to 15: bit of Oi, then of Oo
    Clock::time_point lastCycle_;
    Clock::time_point started_;        // the moving inputs count their steps from here
    std::uint8_t followedOutputs_ = 0; // Ii as of the last cycle, when the inputs move
};

} // namespace varnek::simulator
