// The USB backend: listing from sysfs, and opening our adapters through their tty when the
// kernel's serial driver has them, through libftdi1 (FtdiAdapter.h) when no driver is bound.
#include "link/driver/usb/UsbSerialBackend.h"

#include "link/driver/DriverLog.h"
#include "link/driver/tty/TtyAdapter.h"
#include "link/driver/tty/TtyHolders.h"
#include "link/driver/usb/FtdiAdapter.h"
#include "link/driver/usb/UsbSerialDevices.h"

#include <cerrno>
#include <cstdio>
#include <libusb.h>
#include <mutex>
#include <set>
#include <unistd.h>

namespace varnek::driver {
namespace {

FtdiContext NewContext() {
    FtdiContext context(ftdi_new());
    if (!context) qCDebug(lcDriver) << "usb: libusb cannot start (no USB bus here): no USB adapters";
    return context;
}

// Told to the program's refusal reporter once per cause for the whole run, only for our own
// adapters: the window itself stays silent about adapters it cannot open.
enum class RefusalCause { UsbDevice, Tty };
void ReportNoPermission(RefusalCause cause, const std::string& where) {
    const std::string remedies = std::string("Install the udev rule ") + udevRuleName +
                                 " (see docs/hardware.md) and plug the adapter in again, or add your user to "
                                 "the dialout group (for the adapter's serial device) and log in again.";
    qCDebug(lcDriver) << "usb: no permission to open" << where.c_str();
    NoteOpenRefusal("no permission to open " + where + ". " + remedies);
    static std::mutex mutex;
    static std::set<RefusalCause> reported;
    {
        std::lock_guard lock(mutex);
        if (!reported.insert(cause).second) return;
    }
    reportRefusal("the " + std::string(ourProduct) + " adapter on " + where +
                  " cannot be opened: no permission. " + remedies);
}

std::string UsbRoute(const UsbSerialDevice& device) {
    return "usb " + std::to_string(device.busNumber) + ":" + std::to_string(device.deviceNumber);
}

// Where the device node of a USB device is, for the permission check of the listing.
std::string UsbNode(const UsbSerialDevice& device) {
    char path[64];
    std::snprintf(path, sizeof(path), "/dev/bus/usb/%03d/%03d", device.busNumber, device.deviceNumber);
    return path;
}

// libftdi1 tells a refused libusb_open only as -4; libusb itself says whether it was for lack
// of permission.
bool OpenRefusedForPermission(ftdi_context* context, const UsbSerialDevice& wanted) {
    libusb_device** devices = nullptr;
    if (libusb_get_device_list(context->usb_ctx, &devices) < 0) return false;
    int result = 0;
    for (libusb_device** device = devices; *device != nullptr; ++device) {
        if (libusb_get_bus_number(*device) != wanted.busNumber ||
            libusb_get_device_address(*device) != wanted.deviceNumber)
            continue;
        libusb_device_handle* handle = nullptr;
        result = libusb_open(*device, &handle);
        if (result == 0) libusb_close(handle);
        break;
    }
    libusb_free_device_list(devices, 1);
    return result == LIBUSB_ERROR_ACCESS;
}

} // namespace

std::vector<ListedAdapter> UsbSerialBackend::List() {
    std::vector<ListedAdapter> adapters;
    for (const UsbSerialDevice& device : CurrentUsbSerialDevices()) {
        ListedAdapter adapter{device.description, device.serial};
        adapter.route = device.driver.empty() ? UsbRoute(device) : device.ttyPath;
        adapter.foreign = device.description != ourProduct;
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::vector<ListedAdapter> UsbSerialBackend::Inspect() {
    std::vector<ListedAdapter> adapters;
    for (const UsbSerialDevice& device : CurrentUsbSerialDevices()) {
        ListedAdapter adapter{device.description, device.serial};
        adapter.foreign = device.description != ourProduct;
        if (device.driver.empty()) {
            adapter.route = UsbRoute(device);
            if (::access(UsbNode(device).c_str(), R_OK | W_OK) != 0 && errno == EACCES)
                adapter.access = Access::NoPermission;
        } else if (device.ttyPath.empty()) {
            // A kernel driver without a serial device: it is that driver's, and stays so.
            adapter.route = "kernel driver " + device.driver;
            adapter.access = Access::Busy;
        } else {
            adapter.route = device.ttyPath;
            if (const auto holder = OtherTtyHolder(device.ttyPath)) {
                adapter.access = Access::Busy;
                adapter.holder = holder->program + " (pid " + std::to_string(holder->pid) + ")";
            } else if (!TtyPermitted(device.ttyPath)) {
                adapter.access = Access::NoPermission;
            }
        }
        adapters.push_back(std::move(adapter));
    }
    return adapters;
}

std::unique_ptr<OpenAdapter> UsbSerialBackend::Open(const std::string& serial) {
    for (const UsbSerialDevice& device : CurrentUsbSerialDevices()) {
        if (device.serial != serial || device.description != ourProduct) continue;
        if (!device.driver.empty()) {
            if (device.ttyPath.empty()) {
                qCDebug(lcDriver) << "usb: passed over" << serial.c_str() << "(the kernel driver"
                                  << device.driver.c_str() << "has it and made no serial device)";
                NoteOpenRefusal("busy: the kernel driver " + device.driver +
                                " has it and made no serial line of it");
                return nullptr;
            }
            Access access = Access::Free;
            auto adapter = openTtyAdapter(system_, device.ttyPath, access);
            if (access == Access::NoPermission) ReportNoPermission(RefusalCause::Tty, device.ttyPath);
            return adapter;
        }
        FtdiContext context = NewContext();
        if (!context) {
            NoteOpenRefusal("libusb cannot start (no USB bus here)");
            return nullptr;
        }
        // No kernel driver has it now; should one be bound meanwhile, the claim fails and the
        // adapter is passed over: a kernel driver is never detached.
        context->module_detach_mode = DONT_DETACH_SIO_MODULE;
        const int opened = ftdi_usb_open_bus_addr(context.get(), static_cast<std::uint8_t>(device.busNumber),
                                                  static_cast<std::uint8_t>(device.deviceNumber));
        if (opened != 0) {
            qCDebug(lcDriver) << "usb: passed over" << serial.c_str() << "(" << context->error_str << ")";
            NoteOpenRefusal(std::string("libftdi1: ") + context->error_str);
            if (opened == -4 && OpenRefusedForPermission(context.get(), device))
                ReportNoPermission(RefusalCause::UsbDevice, UsbRoute(device));
            return nullptr;
        }
        return openFtdiAdapter(std::move(context));
    }
    qCDebug(lcDriver) << "usb: no adapter of ours with the serial number" << serial.c_str();
    return nullptr;
}

} // namespace varnek::driver
