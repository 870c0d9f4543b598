// The line capture's timing model and VCD output.
#include "sim/LineCapture.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace varnek::simulator {

namespace {

// Turns the characters of both sides into level changes at computed times and writes them to the
// file in time order. Each character queues its transitions on its wire and moves that wire's
// freeAt_ to its end; then everything before the next possible start on either wire is merged into
// the file. Characters are ignored until open has succeeded, and finish comes last, draining the
// queues and giving the file its name. The codes here must match the ones declared in open.
constexpr char wireCode[2] = {'!', '"'};

double stopBitsOf(const LineSettings& line) {
    switch (static_cast<StopBitCode>(line.stopBitCode)) {
    case StopBitCode::OneAndAHalf:
        return 1.5;
    case StopBitCode::Two:
        return 2;
    case StopBitCode::One:
        break;
    }
    // Also reached by a code outside the enum, which is drawn with one stop bit.
    return 1;
}

} // namespace

LineCapture::LineCapture(bool realTime, std::uint32_t baud, Clock::time_point start)
    : realTime_(realTime), start_(start) {
    line_.baud = baud;
}

// finish clears file_, so this acts only on a capture that was not finished: its part file is
// deleted and an earlier file at path_ stays as it was.
LineCapture::~LineCapture() {
    if (file_ == nullptr) return;
    std::fclose(file_);
    std::remove((path_ + ".part").c_str());
}

std::string LineCapture::open(const std::string& path) {
    path_ = path;
    const std::string part = path + ".part";
    file_ = std::fopen(part.c_str(), "w");
    if (file_ == nullptr) return "cannot create the line capture " + part + ": " + std::strerror(errno);
    std::fputs("$version varnek-sim line capture $end\n"
               "$timescale 100 ns $end\n"
               "$scope module bus $end\n"
               "$var wire 1 ! host_to_module $end\n"
               "$var wire 1 \" module_to_host $end\n"
               "$upscope $end\n"
               "$enddefinitions $end\n"
               "#0\n1!\n1\"\n",
               file_);
    return {};
}

void LineCapture::lineSettings(const LineSettings& line) {
    // A host that has not set a rate yet leaves the capture at the module's.
    const std::uint32_t baud = line.baud != 0 ? line.baud : line_.baud;
    // The whole record is copied, with a rate that may be 0; the kept rate then goes back in
    // because drawCharacter divides by it.
    line_ = line;
    line_.baud = baud;
}

std::int64_t LineCapture::elapsed(Clock::time_point now) const {
    return std::max<std::int64_t>(0,
                                  std::chrono::duration_cast<std::chrono::nanoseconds>(now - start_).count());
}

std::int64_t LineCapture::nextHostStart(Clock::time_point now) const {
    if (realTime_) return std::max(elapsed(now), freeAt_[HostWire]);
    return std::max(freeAt_[HostWire], freeAt_[ModuleWire] + turnaroundNanoseconds);
}

std::int64_t LineCapture::nextModuleStart(Clock::time_point now) const {
    const std::int64_t afterHost = freeAt_[HostWire] + turnaroundNanoseconds;
    if (realTime_) return std::max({elapsed(now), freeAt_[ModuleWire], afterHost});
    return std::max(freeAt_[ModuleWire], afterHost);
}

void LineCapture::hostCharacter(const BusCharacter& character, Clock::time_point now) {
    if (file_ == nullptr) return;
    freeAt_[HostWire] = drawCharacter(HostWire, nextHostStart(now), character.data, line_.dataBits,
                                      character.ninthBit, stopBitsOf(line_));
    // Must follow the freeAt_ update: both starts are computed from it, and the smaller one is the
    // earliest a further character can begin. The division rounds down, which errs towards holding
    // a transition back.
    writeUntil(std::min(nextHostStart(now), nextModuleStart(now)) / nanosecondsPerTick);
}

void LineCapture::moduleCharacters(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (file_ == nullptr) return;
    for (const std::uint8_t byte : bytes)
        freeAt_[ModuleWire] = drawCharacter(ModuleWire, nextModuleStart(now), byte, 8, NinthBit::Zero, 1);
    writeUntil(std::min(nextHostStart(now), nextModuleStart(now)) / nanosecondsPerTick);
}

std::int64_t LineCapture::drawCharacter(Wire wire, std::int64_t startNs, std::uint8_t data, int dataBits,
                                        NinthBit ninthBit, double stopBits) {
    const double bitNs = 1e9 / double(line_.baud);
    std::deque<Transition>& transitions = pending_[wire];
    int bit = 0;
    const auto put = [&](bool level) {
        // Each edge is computed from startNs, so rounding does not add up. At 750000 baud a bit
        // lasts 1333.3 ns: after a start at 10000 ns the next edges fall on ticks 113 and 127.
        const auto tick = std::int64_t((double(startNs) + bit * bitNs) / nanosecondsPerTick + 0.5);
        transitions.push_back({tick, level});
        lastTick_ = std::max(lastTick_, tick);
        ++bit;
    };
    put(false); // start bit
    for (int index = 0; index < dataBits; ++index)
        put(((data >> index) & 1) != 0);
    if (ninthBit != NinthBit::None) put(ninthBit == NinthBit::One);
    put(true); // stop bits: the line stays high
    // bit already counts one stop bit, hence the minus one. With a start bit, 8 data bits and a
    // ninth, bit is 11; one stop bit then gives 11 bit times, 14667 ns at 750000 baud.
    const auto endNs = std::int64_t(double(startNs) + (bit - 1 + stopBits) * bitNs + 0.5);
    if (pending_[HostWire].size() + pending_[ModuleWire].size() > maximumPending) writeUntil(-1);
    return endNs;
}

void LineCapture::writeUntil(std::int64_t tick) {
    const bool all = tick < 0;
    for (;;) {
        int wire = -1;
        for (const int candidate : {HostWire, ModuleWire}) {
            if (pending_[candidate].empty()) continue;
            if (!all && pending_[candidate].front().tick >= tick) continue;
            // The earlier front wins; on equal ticks the host wire goes first because it is looked
            // at first.
            if (wire < 0 || pending_[candidate].front().tick < pending_[wire].front().tick) wire = candidate;
        }
        if (wire < 0) return;
        writeTransition(Wire(wire), pending_[wire].front());
        pending_[wire].pop_front();
    }
}

void LineCapture::writeTransition(Wire wire, const Transition& transition) {
    // Only changes are written: data 0 with a ninth bit of 0 yields one fall and one rise.
    if (transition.level == level_[wire]) return;
    level_[wire] = transition.level;
    const std::int64_t tick = std::max(transition.tick, writtenTick_);
    if (tick != writtenTick_) {
        if (std::fprintf(file_, "#%lld\n", static_cast<long long>(tick)) < 0) failed_ = true;
        writtenTick_ = tick;
    }
    if (std::fprintf(file_, "%d%c\n", transition.level ? 1 : 0, wireCode[wire]) < 0) failed_ = true;
}

std::string LineCapture::finish() {
    if (file_ == nullptr) return {};
    writeUntil(-1);
    // Room for the last stop bit and a stretch of idle line after it.
    const std::int64_t end = std::max(writtenTick_, lastTick_) + 20'000 / nanosecondsPerTick;
    if (std::fprintf(file_, "#%lld\n", static_cast<long long>(end)) < 0) failed_ = true;
    // Buffered text may reach the disk only here, so a failing close counts as a failed write.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    const std::string part = path_ + ".part";
    if (failed_ || !closed) {
        std::remove(part.c_str());
        return "cannot write the line capture " + part;
    }
    if (std::rename(part.c_str(), path_.c_str()) != 0) {
        // Built before the remove below, which may overwrite errno.
        const std::string error =
            "cannot rename the line capture " + part + " to " + path_ + ": " + std::strerror(errno);
        std::remove(part.c_str());
        return error;
    }
    return {};
}

} // namespace varnek::simulator
