// Fuzz target: the bench's side of the bridge conversation. Any byte stream from a desk, cut
// into any chunks, goes through the request reader and, once an open is accepted, the host
// record reader, as `varnek bridge` reads it. Checked: cutting never changes the requests, the
// records or where the stream stops being readable; a stream that could not be read stays so;
// the readers never hold more than one incomplete request or record; and the answers written
// for adapters made from the input read back as they were given, within their limits.
#include "virtualbus/BridgeRequests.h"
#include "virtualbus/HostRecordReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

namespace wire = varnek::virtualbus;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// What the bridge made of the stream, one entry per request or record, in order.
struct Reading {
    std::vector<std::string> events;
    bool readable = true;
    std::size_t held = 0; // bytes the readers held, unread, at the stream's end
    bool opened = false;
};

std::string Describe(const wire::HostRecord& record) {
    switch (record.kind) {
    case wire::HostRecord::Kind::Line:
        return "L" + std::to_string(record.line.baud) + "/" + std::to_string(record.line.dataBits) + "/" +
               std::to_string(record.line.stopBitCode) + "/" + std::to_string(record.line.parityCode);
    case wire::HostRecord::Kind::Purge:
        return "P" + std::to_string(record.purgeMask);
    case wire::HostRecord::Kind::Character:
        break;
    }
    return "C" + std::to_string(int(record.character.ninthBit)) + "/" + std::to_string(record.character.data);
}

// An open is accepted when the serial number's last byte is odd, so that both readings agree.
bool Accepted(const std::string& serialNumber) {
    return (std::uint8_t(serialNumber.back()) & 1) != 0;
}

Reading Read(std::span<const std::uint8_t> stream, const std::vector<std::uint8_t>& chunkSizes) {
    Reading reading;
    wire::BridgeRequestReader requests;
    wire::HostRecordReader records;
    std::vector<std::uint8_t> recordBytes; // what the record reader was fed
    const auto feedRecords = [&](std::span<const std::uint8_t> bytes) {
        std::vector<wire::HostRecord> found;
        recordBytes.insert(recordBytes.end(), bytes.begin(), bytes.end());
        if (!records.feed(bytes, found)) reading.readable = false;
        for (const wire::HostRecord& record : found)
            reading.events.push_back(Describe(record));
    };
    std::size_t position = 0;
    for (std::size_t i = 0; position < stream.size() && reading.readable; ++i) {
        const std::size_t chunk =
            chunkSizes.empty() ? stream.size() : std::max<std::size_t>(1, chunkSizes[i % chunkSizes.size()]);
        const auto piece = stream.subspan(position, std::min(chunk, stream.size() - position));
        position += piece.size();
        if (reading.opened) {
            feedRecords(piece);
            continue;
        }
        requests.feed(piece);
        wire::BridgeRequest request;
        std::string error;
        for (;;) {
            const auto result = requests.next(request, error);
            if (result == wire::BridgeRequestReader::Result::NeedMore) break;
            if (result == wire::BridgeRequestReader::Result::Malformed) {
                if (error.empty()) Fail("a malformed request came without a reason");
                if (requests.next(request, error) != wire::BridgeRequestReader::Result::Malformed)
                    Fail("a stream that could not be read was read on");
                reading.readable = false;
                break;
            }
            if (request.kind == wire::BridgeRequest::Kind::List) {
                reading.events.push_back("Q");
                continue;
            }
            if (request.serialNumber.empty() || request.serialNumber.size() > wire::maximumSerialNumber)
                Fail("an open names a serial number of a length the conversation does not allow");
            reading.events.push_back("O" + request.serialNumber);
            if (!Accepted(request.serialNumber)) continue;
            reading.opened = true;
            feedRecords(requests.takeRest());
            break;
        }
    }
    if (reading.readable && !reading.opened) {
        // The magic and one request at most: an open of the longest serial number is 51 bytes.
        reading.held = requests.takeRest().size();
        if (reading.held > sizeof(wire::bridgeMagic) + 2 + wire::maximumSerialNumber)
            Fail("the request reader held back more than one request");
    }
    if (reading.readable && reading.opened) {
        std::size_t whole = 0;
        for (std::size_t at = 0; at < recordBytes.size();) {
            const char type = char(recordBytes[at]);
            const std::size_t size = type == wire::lineRecord ? wire::lineRecordSize : wire::shortRecordSize;
            if (recordBytes.size() - at < size) break;
            at += size;
            whole = at;
        }
        reading.held = recordBytes.size() - whole;
        if (reading.held >= wire::lineRecordSize) Fail("the record reader held back a whole record");
    }
    return reading;
}

// A text of the input's bytes: a length byte, then as many bytes (fewer at the input's end).
std::string TakeText(std::span<const std::uint8_t>& input) {
    if (input.empty()) return {};
    const std::size_t length = std::min<std::size_t>(input[0], input.size() - 1);
    std::string text(input.begin() + 1, input.begin() + 1 + std::ptrdiff_t(length));
    input = input.subspan(1 + length);
    return text;
}

// The list answer written for adapters made from the input, read back by hand.
void CheckListAnswer(std::span<const std::uint8_t> input) {
    std::vector<wire::BridgeAdapter> adapters;
    while (!input.empty() && adapters.size() < 80) {
        const char access = "FBP"[input[0] % 3];
        input = input.subspan(1);
        wire::BridgeAdapter adapter{TakeText(input), TakeText(input), access, TakeText(input)};
        adapters.push_back(std::move(adapter));
    }
    const std::vector<std::uint8_t> answer = wire::encodeListAnswer(adapters);
    if (answer.size() < 2 || char(answer[0]) != wire::listAnswer)
        Fail("the list answer does not start with N");
    std::size_t position = 2;
    const auto text = [&](std::size_t limit) {
        if (position >= answer.size() || answer[position] > limit ||
            answer.size() - position - 1 < answer[position])
            Fail("a text of the list answer is cut short or too long");
        std::string read(answer.begin() + std::ptrdiff_t(position + 1),
                         answer.begin() + std::ptrdiff_t(position + 1 + answer[position]));
        position += 1 + answer[position];
        return read;
    };
    std::size_t next = 0; // the adapter given that the next listed one must be
    for (std::size_t listed = 0; listed < answer[1]; ++listed) {
        while (next < adapters.size() && (adapters[next].serialNumber.empty() ||
                                          adapters[next].serialNumber.size() > wire::maximumSerialNumber))
            ++next;
        if (next == adapters.size()) Fail("the list answer names more adapters than were given");
        const wire::BridgeAdapter& given = adapters[next++];
        const std::string description = text(wire::maximumDescription);
        if (given.description.compare(0, description.size(), description) != 0)
            Fail("a description came back otherwise than given");
        if (text(wire::maximumSerialNumber) != given.serialNumber)
            Fail("a serial number came back otherwise");
        if (position >= answer.size() || char(answer[position++]) != given.access)
            Fail("an access came back otherwise");
        const std::string holder = text(wire::maximumBridgeText);
        if (given.holder.compare(0, holder.size(), holder) != 0)
            Fail("a holder came back otherwise than given");
    }
    if (position != answer.size()) Fail("the list answer holds more than its adapters");
    std::size_t listable = 0;
    for (const wire::BridgeAdapter& adapter : adapters)
        if (!adapter.serialNumber.empty() && adapter.serialNumber.size() <= wire::maximumSerialNumber)
            ++listable;
    if (answer[1] != std::min(listable, wire::maximumBridgeAdapters))
        Fail("the list answer left out an adapter");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: a count n (taken mod 16), n chunk sizes, then the stream; the same bytes also make
    // the adapters of a list answer.
    if (size < 1) return 0;
    const std::size_t chunkCount = std::min<std::size_t>(data[0] % 16, size - 1);
    const std::vector<std::uint8_t> chunkSizes(data + 1, data + 1 + chunkCount);
    const std::span<const std::uint8_t> stream(data + 1 + chunkCount, data + size);

    const Reading whole = Read(stream, {});
    const Reading cut = Read(stream, chunkSizes);
    if (whole.readable != cut.readable) Fail("cutting the stream changed whether it could be read");
    if (whole.events != cut.events) Fail("cutting the stream changed the requests or records");
    if (whole.opened != cut.opened || whole.held != cut.held)
        Fail("cutting the stream changed what was held");

    CheckListAnswer(stream);
    return 0;
}
