// The FTDI USB devices attached now, as sysfs describes them (read through libudev): their
// texts, where they sit on the bus, the kernel driver bound to their first interface and the
// serial device node that driver made. Listing opens no device.
#pragma once

#include "protocol/Line.h"

#include <functional>
#include <string>
#include <vector>

namespace varnek::driver {

// The product string our adapters carry; only such an adapter is ever opened.
inline constexpr const auto& ourProduct = kAdapterDescription;

struct UsbSerialDevice {
    std::string description; // the USB product string
    std::string serial;      // the USB serial number string
    int busNumber = 0;
    int deviceNumber = 0;
    std::string driver;  // the kernel driver bound to interface 0 ("ftdi_sio"), empty when none
    std::string ttyPath; // the serial device node of that driver ("/dev/ttyUSB0"), empty when none
};

// FTDI devices (vendor 0x0403) in the order sysfs lists them.
std::vector<UsbSerialDevice> ListUsbSerialDevices();

// Where the USB backend takes its device list from: sysfs unless a test installs another
// source. Returns the source installed before (empty when it was sysfs).
using UsbSerialDeviceSource = std::function<std::vector<UsbSerialDevice>()>;
UsbSerialDeviceSource InstallUsbSerialDeviceSource(UsbSerialDeviceSource source);
std::vector<UsbSerialDevice> CurrentUsbSerialDevices();

} // namespace varnek::driver
