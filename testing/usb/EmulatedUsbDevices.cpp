// The emulated chips turned into sysfs's view of them. A chip whose strings cannot be read
// shows empty texts, as sysfs does for a device whose descriptors failed.
#include "testing/usb/EmulatedUsbDevices.h"

#include "testing/usb/EmulatedUsb.h"

namespace varnek::usb {

std::vector<driver::UsbSerialDevice> EmulatedUsbDevices() {
    std::vector<driver::UsbSerialDevice> devices;
    for (const PluggedChip& plugged : Plugged()) {
        driver::UsbSerialDevice device;
        if (!plugged.chip.unreadableStrings) {
            device.description = plugged.chip.description;
            device.serial = plugged.chip.serial;
        }
        device.busNumber = plugged.bus;
        device.deviceNumber = plugged.address;
        if (plugged.kernelDriver) device.driver = "ftdi_sio";
        devices.push_back(std::move(device));
    }
    return devices;
}

} // namespace varnek::usb
