// Reading the desk's requests of the bridge conversation and writing the bench's answers.
#include "virtualbus/BridgeRequests.h"

#include <algorithm>
#include <iterator>

namespace varnek::virtualbus {
namespace {

// At most limit bytes of text, never ending inside a UTF-8 sequence.
std::string_view cutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t size = limit;
    // text[size] is the first byte dropped. While it is a continuation byte the cut would split a
    // character, so it moves back to that character's lead byte: with limit 200 and a two-byte
    // character at 199 and 200, 199 bytes are kept.
    while (size > 0 && (std::uint8_t(text[size]) & 0xC0) == 0x80)
        --size;
    return text.substr(0, size);
}

void appendText(std::vector<std::uint8_t>& bytes, std::string_view text) {
    // The length has one byte, so text must not exceed 255 bytes. The callers see to it: they cut
    // texts to 63 or 200 bytes and skip serial numbers over 49.
    bytes.push_back(std::uint8_t(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
}

} // namespace

void BridgeRequestReader::feed(std::span<const std::uint8_t> bytes) {
    if (broken_) return;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
}

BridgeRequestReader::Result BridgeRequestReader::next(BridgeRequest& request, std::string& error) {
    const auto malformed = [this, &error](std::string reason) {
        broken_ = true;
        pending_.clear();
        error = std::move(reason);
        return Result::Malformed;
    };
    if (broken_) {
        error = "the conversation could not be read on";
        return Result::Malformed;
    }
    // Counts the bytes consumed, which are erased only at the end: an incomplete request stays
    // whole in pending_ and is read again from its type byte on the next call.
    std::size_t position = 0;
    if (!magicSeen_) {
        // Only the bytes that have come are compared, so a wrong first byte is refused at once,
        // while "VR" alone waits with nothing consumed.
        const std::size_t compared = std::min(pending_.size(), sizeof(bridgeMagic));
        if (!std::equal(pending_.begin(), pending_.begin() + std::ptrdiff_t(compared),
                        std::begin(bridgeMagic)))
            return malformed("the conversation does not start with the bridge's hello (VRS2)");
        if (compared < sizeof(bridgeMagic)) return Result::NeedMore;
        magicSeen_ = true;
        position = sizeof(bridgeMagic);
    }
    Result result = Result::NeedMore;
    if (position < pending_.size()) {
        const char type = char(pending_[position]);
        if (type == queryRequest) {
            request = {BridgeRequest::Kind::List};
            position += 1;
            result = Result::Request;
        } else if (type == openRequest) {
            if (pending_.size() - position >= 2) {
                const std::size_t length = pending_[position + 1];
                // Checked before the text is waited for, so a bad length is refused as soon as its
                // byte is there.
                if (length == 0 || length > maximumSerialNumber)
                    return malformed("an open names a serial number of " + std::to_string(length) +
                                     " bytes (1 to " + std::to_string(maximumSerialNumber) + " are allowed)");
                // With 'O', 3 and two serial bytes pending, 4 - 0 - 2 = 2 is less than 3: position
                // stays on the 'O' and the result is NeedMore.
                if (pending_.size() - position - 2 >= length) {
                    const auto start = pending_.begin() + std::ptrdiff_t(position + 2);
                    request = {BridgeRequest::Kind::Open, std::string(start, start + std::ptrdiff_t(length))};
                    position += 2 + length;
                    result = Result::Request;
                }
            }
        } else {
            return malformed("unknown request " + std::to_string(unsigned(std::uint8_t(type))) +
                             " (expected Q or O)");
        }
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(position));
    return result;
}

std::vector<std::uint8_t> BridgeRequestReader::takeRest() {
    std::vector<std::uint8_t> rest;
    rest.swap(pending_);
    return rest;
}

std::vector<std::uint8_t> encodeListAnswer(const std::vector<BridgeAdapter>& adapters) {
    // The 0 holds the place of the count, which is known only after the loop.
    std::vector<std::uint8_t> bytes{std::uint8_t(listAnswer), 0};
    std::size_t count = 0;
    for (const BridgeAdapter& adapter : adapters) {
        // count covers the adapters written, so skipped ones take none of the 64 places.
        if (count == maximumBridgeAdapters) break;
        if (adapter.serialNumber.empty() || adapter.serialNumber.size() > maximumSerialNumber) continue;
        appendText(bytes, cutText(adapter.description, maximumDescription));
        appendText(bytes, adapter.serialNumber);
        bytes.push_back(std::uint8_t(adapter.access));
        appendText(bytes, cutText(adapter.holder, maximumBridgeText));
        ++count;
    }
    bytes[1] = std::uint8_t(count);
    return bytes;
}

std::vector<std::uint8_t> encodeOpenAnswer(char answer, const std::string& text) {
    std::vector<std::uint8_t> bytes{std::uint8_t(answer)};
    // An accepted answer gets no length byte, not even a zero, because the adapter's stream
    // follows it directly.
    if (answer != acceptedAnswer) appendText(bytes, cutText(text, maximumBridgeText));
    return bytes;
}

} // namespace varnek::virtualbus
