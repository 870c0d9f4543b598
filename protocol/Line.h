// The facts of the line between a program and the module that do not depend on how the adapter
// is reached: the adapter's product string and the module's baud rate. Qt-free, so that the
// driver layer, both programs and the simulator take them from here.
#pragma once

#include <cstdint>

namespace varnek {

// The USB product string of the adapters made for the module. Compared as a whole and
// case-sensitive: "varnek rs485" or "Varnek RS485 " is another adapter, never opened.
inline constexpr char kAdapterDescription[] = "Varnek RS485";

// The module's serial line runs at 625000 baud with the AT89LP4052 controller, at 750000 with
// the standard one.
constexpr std::uint32_t moduleBaudrate(bool at89lp4052) {
    return at89lp4052 ? 625000 : 750000;
}

} // namespace varnek
