// The desk's side of the bridge conversation (protocol version 2, docs/virtual-bus.md): the open
// request the desk's remote adapters write, and the reading of the bench's answers, the list of
// its adapters and the answer to an open (which BridgeRequests.h writes on the bench). Qt-free.
#pragma once

#include "virtualbus/BridgeRequests.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnek::virtualbus {

// The longest list answer: answer and count bytes, then per adapter three length bytes, the
// access byte and the longest texts. A reader that holds this much without a whole answer has
// been sent something else.
inline constexpr std::size_t maximumListAnswerSize =
    2 + maximumBridgeAdapters * (4 + maximumDescription + maximumSerialNumber + maximumBridgeText);
// The longest answer to an open: answer byte, length byte, text.
inline constexpr std::size_t maximumOpenAnswerSize = 2 + maximumBridgeText;

// The open request for a serial number (at most maximumSerialNumber bytes).
std::vector<std::uint8_t> encodeOpenRequest(std::string_view serialNumber);
// An answer read as far as it has come. Malformed: not that answer, a count or length over the
// maximum, a serial number that could not name an adapter, an unknown access byte. `size` is how
// many bytes the complete answer took; what follows it belongs to the next.
struct ListReading {
    enum class State { Incomplete, Malformed, Complete } state = State::Incomplete;
    std::vector<BridgeAdapter> adapters; // when Complete
    std::size_t size = 0;
};
ListReading readListAnswer(std::string_view answer);

struct OpenAnswerReading {
    enum class State { Incomplete, Malformed, Complete } state = State::Incomplete;
    char answer = 0;  // acceptedAnswer, busyAnswer or refusedAnswer, when Complete
    std::string text; // the holder or the reason
    std::size_t size = 0;
};
OpenAnswerReading readOpenAnswer(std::string_view answer);

} // namespace varnek::virtualbus
