// The facts of the line between a program and the module that do not depend on how the adapter
// is reached: the adapter's product string and the module's baud rate. Qt-free, so that the
// driver layer, both programs and the simulator take them from here.
#pragma once

#include <cstdint>

namespace varnek {

// The USB product string of the adapters made for the module. Compared as a whole and
// case-sensitive: "varnek rs485" or "Varnek RS485 " is another adapter, never opened.
inline constexpr char kAdapterDescription[] = "Varnek RS485";

// Each character on the line is 11 bits: start bit, 8 data bits, the ninth (address) bit, stop bit.
inline constexpr int bitsPerCharacter = 11;

// The adapter hands on what it received after at most this long even when its buffer is not
// full; the link sets it when it opens the adapter.
inline constexpr std::uint8_t adapterLatencyTimerMs = 2;

// The module's serial line runs at 625000 baud with the AT89LP4052 controller, at 750000 with
// the standard one.
constexpr std::uint32_t moduleBaudrate(bool at89lp4052) {
    return at89lp4052 ? 625000 : 750000;
}

} // namespace varnek
