// Listing FTDI devices from sysfs through libudev: the USB device's attributes give its
// texts and bus position; the tty below its first interface gives the node the kernel's serial
// driver made. Nothing is opened.
#include "link/driver/usb/UsbSerialDevices.h"

#include "link/driver/DriverLog.h"

#include <libudev.h>
#include <memory>
#include <mutex>

namespace varnek::driver {
namespace {

// One deleter serves the three libudev handle types: the overload is picked by pointer type and
// drops one reference. unique_ptr skips it for null, so a failed udev call needs no cleanup.
struct UdevDeleter {
    void operator()(udev* context) const { udev_unref(context); }
    void operator()(udev_enumerate* enumeration) const { udev_enumerate_unref(enumeration); }
    void operator()(udev_device* device) const { udev_device_unref(device); }
};
template <typename T> using Udev = std::unique_ptr<T, UdevDeleter>;

// libudev owns the returned text, so it is copied to outlive the device handle. An attribute the
// device lacks reads as an empty string.
std::string Attribute(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value != nullptr ? value : "";
}

// Leading zeros are accepted ("003" gives 3). Text that is empty, does not start with a number or
// overflows int gives 0 instead of an exception that would end the listing.
int Number(const std::string& text) {
    try {
        return text.empty() ? 0 : std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// The syspaths of the devices of one subsystem (and device type) below a parent.
std::vector<std::string> Children(udev* context, udev_device* parent, const char* subsystem) {
    std::vector<std::string> paths;
    Udev<udev_enumerate> children(udev_enumerate_new(context));
    if (!children) return paths;
    // The match covers the parent itself as well as everything below it, so callers must filter
    // what comes back.
    udev_enumerate_add_match_parent(children.get(), parent);
    udev_enumerate_add_match_subsystem(children.get(), subsystem);
    udev_enumerate_scan_devices(children.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(children.get())) {
        paths.emplace_back(udev_list_entry_get_name(entry));
    }
    return paths;
}

// Fills in the driver of interface 0 and the node of the tty below it.
void FindDriverAndTty(udev* context, udev_device* usbDevice, UsbSerialDevice& found) {
    for (const std::string& path : Children(context, usbDevice, "usb")) {
        Udev<udev_device> interface(udev_device_new_from_syspath(context, path.c_str()));
        if (!interface) continue;
        const char* type = udev_device_get_devtype(interface.get());
        // The search also returns the USB device itself, whose type is "usb_device"; only
        // interfaces have a driver of interest here.
        if (type == nullptr || std::string(type) != "usb_interface") continue;
        if (Number(Attribute(interface.get(), "bInterfaceNumber")) != 0) continue;
        const char* driver = udev_device_get_driver(interface.get());
        // UsbSerialBackend::Open chooses its route by this: empty means libftdi1, anything else
        // means the kernel's tty.
        found.driver = driver != nullptr ? driver : "";
        for (const std::string& ttyPath : Children(context, interface.get(), "tty")) {
            Udev<udev_device> tty(udev_device_new_from_syspath(context, ttyPath.c_str()));
            const char* node = tty ? udev_device_get_devnode(tty.get()) : nullptr;
            if (node != nullptr) {
                found.ttyPath = node;
                break;
            }
        }
        // Interface 0 settles the result even without a tty. ttyPath is then left unset beside a
        // named driver, which the backend treats as busy.
        return;
    }
}

std::mutex sourceMutex;
UsbSerialDeviceSource installedSource; // guarded by sourceMutex

} // namespace

std::vector<UsbSerialDevice> ListUsbSerialDevices() {
    std::vector<UsbSerialDevice> devices;
    // Declared before the handles made from it, so it is released after them.
    Udev<udev> context(udev_new());
    if (!context) {
        qCDebug(lcDriver) << "usb: libudev cannot start: no USB adapters";
        return devices;
    }
    Udev<udev_enumerate> enumeration(udev_enumerate_new(context.get()));
    if (!enumeration) return devices;
    udev_enumerate_add_match_subsystem(enumeration.get(), "usb");
    // Without this the interfaces, which share the "usb" subsystem, would be candidates too.
    udev_enumerate_add_match_property(enumeration.get(), "DEVTYPE", "usb_device");
    udev_enumerate_add_match_sysattr(enumeration.get(), "idVendor", "0403");
    udev_enumerate_scan_devices(enumeration.get());
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration.get())) {
        Udev<udev_device> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        // A device unplugged since the scan has no syspath any more and is left out.
        if (!device) continue;
        UsbSerialDevice found;
        found.description = Attribute(device.get(), "product");
        found.serial = Attribute(device.get(), "serial");
        found.busNumber = Number(Attribute(device.get(), "busnum"));
        found.deviceNumber = Number(Attribute(device.get(), "devnum"));
        FindDriverAndTty(context.get(), device.get(), found);
        devices.push_back(std::move(found));
    }
    return devices;
}

// After the swap the parameter holds the previous source, which the caller can install again
// later. An empty one brings back the sysfs listing.
UsbSerialDeviceSource InstallUsbSerialDeviceSource(UsbSerialDeviceSource source) {
    std::lock_guard lock(sourceMutex);
    std::swap(installedSource, source);
    return source;
}

std::vector<UsbSerialDevice> CurrentUsbSerialDevices() {
    UsbSerialDeviceSource source;
    {
        std::lock_guard lock(sourceMutex);
        // Copied so that the call below runs without the lock: a slow listing blocks nobody, and a
        // source may install another without deadlock.
        source = installedSource;
    }
    return source ? source() : ListUsbSerialDevices();
}

} // namespace varnek::driver
