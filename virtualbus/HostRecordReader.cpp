// Record framing of the host-to-bus stream of a virtual adapter.
#include "virtualbus/HostRecordReader.h"

#include "virtualbus/LineRecord.h"
#include "virtualbus/VirtualBusWire.h"

#include <cstddef>

namespace varnek::virtualbus {

namespace {

// Size of a whole record of the given type, type byte included; 0 for an unknown type.
std::size_t recordSize(std::uint8_t type) {
    // The type byte alone fixes the size, so feed can tell from a record's first byte how many
    // more it must wait for.
    switch (char(type)) {
    case lineRecord:
        return lineRecordSize;
    case characterWithoutNinthBit:
    case characterNinthBitZero:
    case characterNinthBitOne:
    case purgeRecord:
        return shortRecordSize;
    default:
        return 0;
    }
}

// Reads without checking: feed calls it only for a known type with all of its bytes present.
HostRecord decode(const std::uint8_t* record) {
    HostRecord result;
    switch (char(record[0])) {
    case lineRecord:
        result.kind = HostRecord::Kind::Line;
        result.line = decodeLine(std::span<const std::uint8_t, lineRecordSize>(record, lineRecordSize));
        break;
    case purgeRecord:
        result.kind = HostRecord::Kind::Purge;
        result.purgeMask = record[1];
        break;
    // Only the three character types can get here, since feed has already turned unknown types
    // away.
    default:
        result.kind = HostRecord::Kind::Character;
        result.character.data = record[1];
        result.character.ninthBit = char(record[0]) == characterWithoutNinthBit ? NinthBit::None
                                    : char(record[0]) == characterNinthBitZero  ? NinthBit::Zero
                                                                                : NinthBit::One;
        break;
    }
    return result;
}

} // namespace

bool HostRecordReader::feed(std::span<const std::uint8_t> bytes, std::vector<HostRecord>& records) {
    if (broken_) return false;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::size_t position = 0;
    while (position < pending_.size()) {
        const std::size_t size = recordSize(pending_[position]);
        // Without a known size the start of the next record cannot be found. Records decoded
        // earlier in the same call stay in records: 'C', 0x41, 'X' appends one character and then
        // returns false.
        if (size == 0) {
            broken_ = true;
            pending_.clear();
            return false;
        }
        // An 'L' with three of its fields' bytes gives 4 < 8, so all four stay pending for the
        // next feed.
        if (pending_.size() - position < size) break;
        records.push_back(decode(pending_.data() + position));
        position += size;
    }
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(position));
    return true;
}

} // namespace varnek::virtualbus
