// The user area of an FTDI chip's EEPROM, computed from its image.
#include "link/driver/usb/EepromUserArea.h"

#include <algorithm>
#include <bit>

namespace varnek::driver {

std::vector<std::uint8_t> eepromUserArea(std::span<const std::uint8_t> image, std::size_t size) {
    // Bytes 0x0E to 0x13: offset (with bit 7 set) and length of the manufacturer, description
    // and serial number strings; the offset counts within the EEPROM's size.
    constexpr std::size_t stringTableEnd = 0x14;
    if (size > image.size() || size <= stringTableEnd + 2 || !std::has_single_bit(size)) return {};
    std::size_t stringsEnd = stringTableEnd;
    for (std::size_t entry = 0x0E; entry <= 0x12; entry += 2) {
        const std::size_t offset = image[entry] & (size - 1);
        stringsEnd = std::max(stringsEnd, offset + image[entry + 1]);
    }
    const std::size_t checksum = size - 2;
    if (stringsEnd >= checksum) return {};
    return {image.begin() + std::ptrdiff_t(stringsEnd), image.begin() + std::ptrdiff_t(checksum)};
}

} // namespace varnek::driver
