// A USB adapter opened through libftdi1, with no kernel driver bound to it.
#pragma once

#include "link/driver/Backend.h"

#include <ftdi.h>
#include <memory>

namespace varnek::driver {

struct FtdiContextDeleter {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using FtdiContext = std::unique_ptr<ftdi_context, FtdiContextDeleter>;

// Takes over a context whose device is open; the adapter closes it.
std::unique_ptr<OpenAdapter> openFtdiAdapter(FtdiContext context);

} // namespace varnek::driver
