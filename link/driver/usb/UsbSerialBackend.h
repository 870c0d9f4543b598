// The USB backend: FTDI USB UARTs found in sysfs (UsbSerialDevices.h). Listing opens nothing;
// only an adapter whose product string is exactly "Varnek RS485" is ever opened: through the
// kernel's serial driver and its tty when the driver has it, through libftdi1 when no kernel
// driver is bound. A kernel driver is never detached.
#pragma once

#include "link/driver/Backend.h"
#include "link/driver/tty/TtySystem.h"

namespace varnek::driver {

class UsbSerialBackend final : public AdapterBackend {
public:
    explicit UsbSerialBackend(TtySystem& system = KernelTtySystem()) : system_(system) {}
    const char* Name() const override { return "usb"; }
    std::vector<ListedAdapter> List() override;
    std::unique_ptr<OpenAdapter> Open(const std::string& serial) override;
    std::vector<ListedAdapter> Inspect() override;

private:
    TtySystem& system_;
};

// The udev rule that gives the logged-in user access to our adapters (installed beside the
// program; docs/hardware.md says how).
inline constexpr char udevRuleName[] = "70-varnek-rs485.rules";

} // namespace varnek::driver
