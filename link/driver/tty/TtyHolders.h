// Who else has a serial device node open, as far as /proc lets this user see, and whether this
// user may open it at all: what the listing says about a tty without opening it.
#pragma once

#include <optional>
#include <string>

namespace varnek::driver {

struct TtyHolder {
    int pid = 0;
    std::string program; // the process's name, as /proc gives it
};

// Another process (not this one) that has the node open; nothing when none can be seen.
std::optional<TtyHolder> OtherTtyHolder(const std::string& ttyPath);
// Whether this user may open the node for reading and writing.
bool TtyPermitted(const std::string& ttyPath);

} // namespace varnek::driver
