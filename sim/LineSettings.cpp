// Describing and judging the host's line settings.
#include "sim/LineSettings.h"

#include <cstdlib>

namespace varnek::simulator {

namespace {

// Renders a line record as trace text and decides whether a receiver at a given rate can read its
// characters. Both work on the record's raw codes: a value outside the enums prints as "?", and
// such a stop bit code counts as unreadable.
std::string describeStopBits(std::uint8_t code) {
    switch (static_cast<StopBitCode>(code)) {
    case StopBitCode::One:
        return "1";
    case StopBitCode::OneAndAHalf:
        return "1.5";
    case StopBitCode::Two:
        return "2";
    }
    return "?";
}

std::string describeParity(std::uint8_t code) {
    switch (static_cast<ParityCode>(code)) {
    case ParityCode::None:
        return "none";
    case ParityCode::Odd:
        return "odd";
    case ParityCode::Even:
        return "even";
    case ParityCode::Mark:
        return "mark";
    case ParityCode::Space:
        return "space";
    }
    return "?";
}

} // namespace

std::string describeLine(const LineSettings& line) {
    return std::to_string(line.baud) + ' ' + std::to_string(line.dataBits) + ' ' +
           describeStopBits(line.stopBitCode) + ' ' + describeParity(line.parityCode);
}

bool moduleCanRead(const LineSettings& line, std::uint32_t moduleBaud) {
    // Widened to signed 64 bits first, since an unsigned subtraction would wrap for a host slower
    // than the module.
    const std::int64_t difference = std::llabs(std::int64_t(line.baud) - std::int64_t(moduleBaud));
    // Whole-number form of the percentage: at 750000 baud a difference of up to 22500 passes, so
    // 727500 and 772500 are both still accepted.
    const bool rateClose = difference * 100 <= std::int64_t(moduleBaud) * baudTolerancePercent;
    const bool stopBitsFit = line.stopBitCode == std::uint8_t(StopBitCode::One) ||
                             line.stopBitCode == std::uint8_t(StopBitCode::OneAndAHalf);
    return rateClose && line.dataBits == 8 && stopBitsFit;
}

} // namespace varnek::simulator
