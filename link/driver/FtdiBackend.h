// The USB backend: FTDI USB UARTs (libftdi's default vendor and product ids) reached through
// libftdi1 over libusb-1.0. Listing reads each adapter's description and serial number; an
// open adapter keeps one reader thread that completes the pending reads as bytes arrive.
#pragma once

#include "link/driver/Backend.h"

namespace varnek::driver {

class FtdiBackend final : public AdapterBackend {
public:
    const char* Name() const override { return "usb"; }
    std::vector<ListedAdapter> List() override;
    std::unique_ptr<OpenAdapter> Open(const std::string& serial) override;
};

// The udev rule that gives the logged-in user access to our adapters (installed beside the
// program; docs/hardware.md says how).
inline constexpr char kUdevRuleName[] = "70-varnek-rs485.rules";

} // namespace varnek::driver
