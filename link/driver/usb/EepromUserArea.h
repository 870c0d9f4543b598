// The user area of an FTDI chip's EEPROM: the bytes between the end of its string descriptors
// and the checksum word at its end. libftdi has no call for it, so it is computed from the
// EEPROM image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace varnek::driver {

// The user area of an EEPROM of `size` bytes (128 on an FT232R, 256 on an FT230X) whose image
// begins the span. Empty when the strings reach the checksum, or when the size is not a power
// of two the image holds.
std::vector<std::uint8_t> eepromUserArea(std::span<const std::uint8_t> image, std::size_t size);

} // namespace varnek::driver
