// The emulated USB bus as the USB backend's device source: each plugged chip as sysfs would
// describe it (a chip with a kernel driver bound shows that driver and, having no tty in the
// emulation, no serial device). Installed for the life of the object.
#pragma once

#include "link/driver/usb/UsbSerialDevices.h"

namespace varnek::usb {

std::vector<driver::UsbSerialDevice> EmulatedUsbDevices();

class EmulatedUsbDeviceSource {
public:
    EmulatedUsbDeviceSource() : previous_(driver::InstallUsbSerialDeviceSource(EmulatedUsbDevices)) {}
    ~EmulatedUsbDeviceSource() { driver::InstallUsbSerialDeviceSource(previous_); }
    EmulatedUsbDeviceSource(const EmulatedUsbDeviceSource&) = delete;
    EmulatedUsbDeviceSource& operator=(const EmulatedUsbDeviceSource&) = delete;

private:
    driver::UsbSerialDeviceSource previous_;
};

} // namespace varnek::usb
