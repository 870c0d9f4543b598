// The line settings the host has put in force on the adapter, and whether the module's
// receiver can read characters sent with them.
#pragma once

#include "protocol/Line.h"
#include "virtualbus/HostRecord.h"
#include "virtualbus/LineRecord.h"

#include <cstdint>
#include <string>

namespace varnek::simulator {

// The settings as the driver layer's line record carries them.
using LineSettings = virtualbus::LineRecord;
using virtualbus::ParityCode;
using virtualbus::StopBitCode;
// The host's records as the virtual bus carries them.
using virtualbus::BusCharacter;
using virtualbus::HostRecord;
using virtualbus::NinthBit;

// The module's receiver is fixed at this rate and accepts characters up to this far off it.
constexpr std::uint32_t standardModuleBaud = moduleBaudrate(false);
constexpr std::uint32_t at89lp4052ModuleBaud = moduleBaudrate(true);
constexpr int baudTolerancePercent = 3;

// "BAUD BITS STOP PARITY" as the trace shows it, for example "750000 8 1 space".
std::string describeLine(const LineSettings& line);

// True when a character sent with these settings reaches a receiver listening at moduleBaud
// with 8 data bits intact: the rate within the tolerance, 8 data bits, and at most one and a
// half stop bits (a receiver samples only one, so half a bit more still frames correctly).
bool moduleCanRead(const LineSettings& line, std::uint32_t moduleBaud);

} // namespace varnek::simulator
