// The per-address snapshot wait, from the line's character time.
#include "module/LineTiming.h"

#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Line.h"

#include <algorithm>

namespace varnek {
namespace {

// The module's time to begin its answer and the host's wake-up after the adapter hands the
// bytes on: a few milliseconds on a loaded machine. It keeps a scan of all 256 addresses at
// the module's baud rates within 4 s.
constexpr int marginMs = 6;

} // namespace

int snapshotWaitMs(std::uint32_t baudRate) {
    // The frame: the address byte, the body and the checksum.
    constexpr std::int64_t frameCharacters = ReadVariablesBody().Count() + 2;
    constexpr std::int64_t characters = frameCharacters + Command::readVariables.replyBytes;
    const std::int64_t baud = std::max<std::uint32_t>(baudRate, 1);
    const std::int64_t lineMs = (characters * bitsPerCharacter * 1000 + baud - 1) / baud;
    return int(std::min<std::int64_t>(lineMs + adapterLatencyTimerMs + marginMs, 1 << 30));
}

} // namespace varnek
