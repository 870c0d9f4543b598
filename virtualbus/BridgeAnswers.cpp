// The desk's open request of the bridge conversation, and its reading of the bench's answers.
#include "virtualbus/BridgeAnswers.h"

#include <algorithm>

namespace varnek::virtualbus {
namespace {

// Reads a length byte and its text at `at`; false while incomplete, `malformed` when over `maximum`.
bool readText(std::string_view answer, std::size_t& at, std::size_t maximum, std::string& text,
              bool& malformed) {
    // `at` moves only on success, so after a false return it still points at the length byte.
    if (answer.size() <= at) return false;
    const std::size_t length = static_cast<unsigned char>(answer[at]);
    // Checked before waiting for the text, so an oversized length is rejected on its byte alone
    // instead of being reported as incomplete.
    if (length > maximum) {
        malformed = true;
        return false;
    }
    // With `at` 2 and a length of 3, six bytes must be present; `at` then becomes 6, the start of
    // the next field.
    if (answer.size() < at + 1 + length) return false;
    text.assign(answer.substr(at + 1, length));
    at += 1 + length;
    return true;
}

bool isAccess(char access) {
    return access == accessFree || access == accessBusy || access == accessNoPermission;
}

} // namespace

std::vector<std::uint8_t> encodeOpenRequest(std::string_view serialNumber) {
    // A longer serial number is cut without notice, which keeps the length byte and the copied
    // text in agreement. "AB12" gives six bytes: the request byte, 4 and the four characters.
    serialNumber = serialNumber.substr(0, maximumSerialNumber);
    // Sized once and filled in place: growing it from a two-byte start trips GCC 12's bounds
    // warning at -O3.
    std::vector<std::uint8_t> request(2 + serialNumber.size());
    request[0] = std::uint8_t(openRequest);
    request[1] = std::uint8_t(serialNumber.size());
    std::copy(serialNumber.begin(), serialNumber.end(), request.begin() + 2);
    return request;
}

ListReading readListAnswer(std::string_view answer) {
    using State = ListReading::State;
    ListReading reading;
    if (answer.empty()) return reading;
    if (answer[0] != listAnswer) return {State::Malformed, {}, 0};
    if (answer.size() < 2) return reading;
    // char may be signed; without the cast a byte of 0x80 or more could turn into a huge count.
    const std::size_t count = static_cast<unsigned char>(answer[1]);
    if (count > maximumBridgeAdapters) return {State::Malformed, {}, 0};
    std::size_t at = 2;
    bool malformed = false;
    for (std::size_t index = 0; index < count; ++index) {
        BridgeAdapter adapter;
        // readText returns false for both short and malformed input, and the flag tells them
        // apart. Either way the adapters read so far are dropped, so the caller passes the whole
        // answer again from its first byte once more has arrived.
        if (!readText(answer, at, maximumDescription, adapter.description, malformed) ||
            !readText(answer, at, maximumSerialNumber, adapter.serialNumber, malformed))
            return malformed ? ListReading{State::Malformed, {}, 0} : ListReading{};
        if (!isValidSerialNumber(adapter.serialNumber)) return {State::Malformed, {}, 0};
        // The access byte has not arrived yet; the default reading means Incomplete.
        if (answer.size() <= at) return {};
        adapter.access = answer[at++];
        if (!isAccess(adapter.access)) return {State::Malformed, {}, 0};
        if (!readText(answer, at, maximumBridgeText, adapter.holder, malformed))
            return malformed ? ListReading{State::Malformed, {}, 0} : ListReading{};
        reading.adapters.push_back(std::move(adapter));
    }
    // A count of 0 skips the loop and is complete with size 2. One adapter with a 3-byte
    // description, a 4-byte serial number and no holder gives 2 + 4 + 5 + 1 + 1 = 13.
    reading.state = State::Complete;
    reading.size = at;
    return reading;
}

OpenAnswerReading readOpenAnswer(std::string_view answer) {
    using State = OpenAnswerReading::State;
    OpenAnswerReading reading;
    if (answer.empty()) return reading;
    reading.answer = answer[0];
    // Acceptance is a single byte without text, so size stays 1 even when more bytes are already
    // in the buffer.
    if (reading.answer == acceptedAnswer) {
        reading.state = State::Complete;
        reading.size = 1;
        return reading;
    }
    if (reading.answer != busyAnswer && reading.answer != refusedAnswer) return {State::Malformed, 0, {}, 0};
    std::size_t at = 1;
    bool malformed = false;
    // A fresh reading is returned while the text is incomplete, so the answer byte stored above
    // does not show before the state is Complete. A busy answer with a 5-byte holder ends with
    // size 7.
    if (!readText(answer, at, maximumBridgeText, reading.text, malformed))
        return malformed ? OpenAnswerReading{State::Malformed, 0, {}, 0} : OpenAnswerReading{};
    reading.state = State::Complete;
    reading.size = at;
    return reading;
}

} // namespace varnek::virtualbus
