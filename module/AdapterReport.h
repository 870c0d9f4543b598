// The device list as the program sees it, for `varnek-remote --list-adapters`: each adapter's
// backend, description, serial number, how it would be reached and whether it can be opened
// now. It opens no USB adapter.
#pragma once

#include <ostream>

namespace varnek {

// Writes one line per adapter of the installed backends; returns the program's exit code.
int WriteAdapterReport(std::ostream& out);

} // namespace varnek
