// Writes the bus as a logic analyser clipped onto the transceiver would have seen it: two
// wires in a Value Change Dump (VCD) file that sigrok-cli and PulseView read.
#pragma once

#include "sim/LineSettings.h"
#include "virtualbus/HostRecord.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <span>
#include <string>

namespace varnek::simulator {

// The file: timescale 100 ns (a 10 MHz analyser: over 13 samples per bit at 750000 baud),
// wire "!" host_to_module and wire '"' module_to_host, both idle high. Each character is a
// start bit (0), the data bits LSB first, the ninth bit when the host's line has one (the
// module's characters always carry 0), then the stop bits (1).
//
// Times: in real time (the simulator paces its replies) a host character starts when the
// simulator receives it, or when the character before it has left the wire; a module
// character when it is queued, or when the wire is free, and never before a short
// turnaround after the host's last character has ended. Without pacing the time is the
// line's own: characters back to back, each side starting a turnaround after the other has
// finished. The file is written under FILE.part and takes its name once finished, so a file
// of that name is replaced only by a complete capture.
class LineCapture {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::int64_t nanosecondsPerTick = 100;
    // Between the end of one side's character and the other side's answer.
    static constexpr std::int64_t turnaroundNanoseconds = 10'000;
    // Transitions held back for ordering the two wires; past this they are written as they
    // are (a later one never goes before what was written).
    static constexpr std::size_t maximumPending = 1 << 20;

    // baud: the rate until the host sets one.
    LineCapture(bool realTime, std::uint32_t baud, Clock::time_point start);
    ~LineCapture();
    LineCapture(const LineCapture&) = delete;
    LineCapture& operator=(const LineCapture&) = delete;

    // Returns an error text, empty on success.
    std::string open(const std::string& path);

    void lineSettings(const LineSettings& line);
    void hostCharacter(const BusCharacter& character, Clock::time_point now);
    void moduleCharacters(std::span<const std::uint8_t> bytes, Clock::time_point now);

    // Writes what is pending, closes the file and gives it its name. Returns an error text,
    // empty on success (the earlier file of that name is then kept).
    std::string finish();

private:
    struct Transition {
        std::int64_t tick;
        bool level;
    };
    enum Wire { HostWire = 0, ModuleWire = 1 };

    std::int64_t elapsed(Clock::time_point now) const;
    std::int64_t nextHostStart(Clock::time_point now) const;
    std::int64_t nextModuleStart(Clock::time_point now) const;
    // Queues the character's transitions from startNs on; returns when it has ended.
    std::int64_t drawCharacter(Wire wire, std::int64_t startNs, std::uint8_t data, int dataBits,
                               NinthBit ninthBit, double stopBits);
    // Writes every transition before the tick (all of them with none given).
    void writeUntil(std::int64_t tick);
    void writeTransition(Wire wire, const Transition& transition);

    bool realTime_;
    Clock::time_point start_;
    LineSettings line_;
    std::FILE* file_ = nullptr;
    std::string path_;
    std::deque<Transition> pending_[2];
    bool level_[2] = {true, true};
    // ns: when each wire's last character has ended; the capture opens on an idle line.
    std::int64_t freeAt_[2] = {turnaroundNanoseconds, turnaroundNanoseconds};
    std::int64_t writtenTick_ = 0;
    std::int64_t lastTick_ = 0; // the latest transition, written or pending
    bool failed_ = false;
};

} // namespace varnek::simulator
