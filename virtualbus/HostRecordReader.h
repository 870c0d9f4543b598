// Splits the byte stream that the driver layer sends after an accepted open into records.
#pragma once

#include "virtualbus/HostRecord.h"

#include <cstdint>
#include <span>
#include <vector>

namespace varnek::virtualbus {

// Wire format, one type byte then its fields (numbers little-endian):
//   'L' the line record (virtualbus/LineRecord.h)
//   'C' data      character without parity bit
//   '0' data      character whose ninth bit is 0
//   '1' data      character whose ninth bit is 1
//   'P' mask      the host purged its buffers
// Records may arrive split across reads; the reader keeps the incomplete tail.
class HostRecordReader {
public:
    // Appends the complete records found in bytes to records. Returns false, and reads no
    // further, once an unknown record type has been met: the stream cannot be resynchronised.
    bool feed(std::span<const std::uint8_t> bytes, std::vector<HostRecord>& records);

private:
    std::vector<std::uint8_t> pending_;
    bool broken_ = false;
};

} // namespace varnek::virtualbus
