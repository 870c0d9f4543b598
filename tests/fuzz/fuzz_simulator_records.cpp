// Fuzz target: the simulator's side of the virtual bus. Any byte stream from a host, cut into
// any chunks, goes through the record reader and every character into the module's frame
// decoder. Checked: cutting never changes the records, the reader never holds more than one
// incomplete record, and the decoder yields a frame exactly when the characters since its own
// address character form a whole frame with a correct checksum (a small model written here).
#include "sim/BusDecoder.h"
#include "virtualbus/HostRecordReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using varnek::simulator::BusDecoder;
using varnek::virtualbus::HostRecord;
using varnek::virtualbus::HostRecordReader;
using varnek::virtualbus::NinthBit;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

bool SameRecord(const HostRecord& a, const HostRecord& b) {
    return a.kind == b.kind && a.line.baud == b.line.baud && a.line.dataBits == b.line.dataBits &&
           a.line.stopBitCode == b.line.stopBitCode && a.line.parityCode == b.line.parityCode &&
           a.character.data == b.character.data && a.character.ninthBit == b.character.ninthBit &&
           a.purgeMask == b.purgeMask;
}

// The characters since the last address character, and whether that one was this module's.
struct FrameModel {
    bool addressed = false;
    std::vector<std::uint8_t> body;

    // True when body is exactly 00, command, length, payload, checksum of a frame the module takes.
    bool Complete() const {
        if (!addressed || body.size() < 4 || body[0] != 0x00) return false;
        const std::uint8_t command = body[1];
        const std::uint8_t length = body[2];
        if (body.size() != 4u + length) return false;
        if (const auto required = varnek::simulator::requiredPayloadLength(command);
            required && *required != length)
            return false;
        std::uint8_t sum = 0;
        for (std::size_t i = 1; i + 1 < body.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + body[i]);
        return sum == body.back();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Input: the module address, a count n (taken mod 16), n chunk sizes, then the stream.
    if (size < 2) return 0;
    const std::uint8_t moduleAddress = data[0];
    const std::size_t chunkCount = std::min<std::size_t>(data[1] % 16, size - 2);
    const std::vector<std::uint8_t> chunkSizes(data + 2, data + 2 + chunkCount);
    const std::vector<std::uint8_t> stream(data + 2 + chunkCount, data + size);

    // The whole stream at once, then the same stream cut into the chunks.
    std::vector<HostRecord> whole;
    const bool wholeReadable = HostRecordReader().feed(stream, whole);
    HostRecordReader reader;
    std::vector<HostRecord> cut;
    bool cutReadable = true;
    std::size_t position = 0;
    for (std::size_t i = 0; position < stream.size(); ++i) {
        const std::size_t chunk =
            chunkSizes.empty() ? stream.size() : std::max<std::size_t>(1, chunkSizes[i % chunkSizes.size()]);
        const std::size_t taken = std::min(chunk, stream.size() - position);
        cutReadable = reader.feed(std::span(stream).subspan(position, taken), cut) && cutReadable;
        position += taken;
    }
    if (cutReadable != wholeReadable) Fail("cutting the stream changed whether it could be read");
    if (cut.size() != whole.size()) Fail("cutting the stream changed the number of records");
    std::size_t recordBytes = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (!SameRecord(cut[i], whole[i])) Fail("cutting the stream changed a record");
        recordBytes += whole[i].kind == HostRecord::Kind::Line ? 8 : 2;
    }
    if (recordBytes > stream.size()) Fail("more record bytes than stream bytes");
    // A record is at most 8 bytes: everything but one incomplete record has been handed out.
    if (wholeReadable && stream.size() - recordBytes >= 8) Fail("a whole record was held back");

    BusDecoder decoder(moduleAddress);
    FrameModel model;
    for (const HostRecord& record : whole) {
        if (record.kind == HostRecord::Kind::Purge) {
            // Stands in for a garbled character here: the frame in progress is lost.
            decoder.abandonFrame();
            model = FrameModel{};
            continue;
        }
        if (record.kind != HostRecord::Kind::Character) continue;
        const bool ninthBit = record.character.ninthBit == NinthBit::One;
        const std::uint8_t character = record.character.data;
        if (ninthBit) {
            model = FrameModel{character == moduleAddress, {}};
        } else if (model.addressed) {
            model.body.push_back(character);
        }
        const auto frame = decoder.receive(character, ninthBit);
        if (frame.has_value() != model.Complete())
            Fail("a frame came that the model refuses, or none where it takes one");
        if (frame) {
            if (frame->command != model.body[1] || frame->payload.size() != model.body[2] ||
                !std::equal(frame->payload.begin(), frame->payload.end(), model.body.begin() + 3))
                Fail("the frame differs from its characters");
            model.addressed = false; // the decoder waits for the next address character
        }
        // A body longer than any frame can only be noise: the model stops collecting it.
        if (model.body.size() > 4u + 255u) model.addressed = false;
    }
    return 0;
}
