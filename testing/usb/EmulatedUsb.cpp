// The emulated USB bus: libusb-1.0's functions as libftdi1 calls them, over chips modelled at
// the level of USB transfers. One mutex guards the whole bus; transfers that wait (bulk IN
// until data or the latency timer, the per-transfer latency) wait without it.
#include "testing/usb/EmulatedUsb.h"

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <ftdi.h>
#include <libusb.h>
#include <memory>
#include <mutex>
#include <thread>

using Clock = std::chrono::steady_clock;

// libusb's opaque types, defined by the emulation.
struct libusb_context {
    int unused = 0;
};

// Counted by reference: the bus, every entry of a device list and every open handle hold one each,
// so a chip taken off the bus stays valid for whoever still holds it. What changes after AddChip
// is read and written under the bus mutex.
struct libusb_device {
    int number = 0;
    varnek::usb::ChipDescription chip;
    int references = 1; // the bus holds one
    bool unplugged = false;
    // The handle rather than a flag, so that a second handle on the same chip is refused while the
    // first one has the interface.
    libusb_device_handle* claimedBy = nullptr;
    bool kernelDriver = false; // bound to the interface
    int detaches = 0;
    // Counts attempts: libusb_open raises it before it checks for a missing chip or missing
    // permission.
    int opens = 0;
    varnek::usb::ChipSettings settings;
    varnek::usb::FarEnd farEnd;
    std::vector<varnek::usb::WireCharacter> wire;
    // The transmit buffer: each byte with the time it reached the chip.
    std::deque<std::pair<std::uint8_t, Clock::time_point>> transmit;
    Clock::time_point shiftEnd{}; // when the byte in the shift register has gone out
    bool transmitHeld = false;    // the UART sends nothing (HoldTransmit)
    std::deque<std::uint8_t> receive;
    std::uint8_t eeprom[256] = {};
};

// Owns one reference on its device, taken in libusb_open and given back in libusb_close.
struct libusb_device_handle {
    libusb_device* device;
};

namespace varnek::usb {
namespace {

// Two status bytes and 62 data bytes; the configuration descriptor and the bulk IN packets must
// agree on this size.
constexpr int kPacketSize = 64;

// The chip's transmit buffer in bytes; it fills up only while the transmit path is held.
std::size_t TransmitBufferSize(ChipType type) {
    return type == ChipType::FT232R ? 128 : 512;
}

// libftdi's vendor request types (its FTDI_DEVICE_OUT_REQTYPE and FTDI_DEVICE_IN_REQTYPE),
// spelled with libusb's enumerators taken as integers: C++20 deprecates or-ing two
// enumerations, which those macros do.
constexpr int kVendorDeviceRequest =
    static_cast<int>(LIBUSB_REQUEST_TYPE_VENDOR) | static_cast<int>(LIBUSB_RECIPIENT_DEVICE);
// Comes to 0x40, and the IN type below to 0xC0; Control compares the whole request type byte with
// these two.
constexpr int kOutRequest = kVendorDeviceRequest | static_cast<int>(LIBUSB_ENDPOINT_OUT);
constexpr int kInRequest = kVendorDeviceRequest | static_cast<int>(LIBUSB_ENDPOINT_IN);

// The SET_DATA request's value: data bits in the low byte, then the parity code
// (ftdi_parity_type) from bit 8 and the stop bits (ftdi_stopbits_type) from bit 11.
constexpr int kDataParityShift = 8, kDataStopBitsShift = 11;

// The two status bytes the chip puts before received bytes in every bulk IN packet, and answers
// a modem status poll with. First byte: CTS and DSR set, with the low nibble the chip always
// sets; second byte, the line status: data ready, transmitter holding register empty,
// transmitter empty.
constexpr std::uint8_t kModemStatus = 0x31;
constexpr std::uint8_t kDataReady = 0x01, kTransmitterHoldingEmpty = 0x20, kTransmitterEmpty = 0x40;

// The line status byte as the chip is now.
std::uint8_t LineStatus(const libusb_device* device, bool withDataReady) {
    // Needs the mutex, and AdvanceLocked run just before, or bytes that should have left still
    // count as waiting. While the last byte is in the shift register the result is 0x20; once that
    // byte is out too it is 0x60, or 0x61 with received bytes waiting and asked for.
    const bool empty = device->transmit.empty();
    return static_cast<std::uint8_t>((empty ? kTransmitterHoldingEmpty : 0) |
                                     (empty && Clock::now() >= device->shiftEnd ? kTransmitterEmpty : 0) |
                                     (withDataReady && !device->receive.empty() ? kDataReady : 0));
}

struct Bus {
    std::mutex mutex;
    // Shared by all chips and also signalled when a hold changes, so a waiter has to check its own
    // chip again after each wake-up.
    std::condition_variable arrived; // bytes received or a chip unplugged
    std::vector<libusb_device*> devices;
    std::chrono::microseconds transferLatency{0};
    std::chrono::microseconds pickupDelay{250};
    long statusPolls = 0;
};

// Built on first use and kept for the whole run, so chips and delays carry over from one test to
// the next unless they are reset.
Bus& TheBus() {
    static Bus bus;
    return bus;
}

// The caller holds the mutex and must not touch the device afterwards, since this may have been
// the last reference.
void Unref(libusb_device* device) {
    if (--device->references == 0) delete device;
}

void TransferCost() {
    const auto latency = TheBus().transferLatency;
    if (latency.count() > 0) std::this_thread::sleep_for(latency);
}

Clock::duration CharacterTime(const ChipSettings& settings) {
    // Start bit, data bits, parity bit if there is one, stop bits. At 9600 baud, 8 data bits
    // without parity and one stop bit make 10 bits, about 1.04 ms; with mark or space parity it is
    // 11 bits, about 1.15 ms.
    const double bits =
        1 + settings.dataBits + (settings.parity != NONE ? 1 : 0) + (settings.stopBits == STOP_BIT_2 ? 2 : 1);
    // The rate cannot be zero here: it starts at 9600, and the largest divisor BaudFromDivisor can
    // decode still gives 183.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(bits / settings.baud));
}

// Moves the UART on to now with the settings in force: every byte whose turn came leaves the
// transmit buffer with them. Called before anything changes the settings.
void AdvanceLocked(libusb_device* device, Clock::time_point now) {
    // No thread drives the UART. Time passes for a chip only when a call gets here and catches up
    // on all that was due since the last one, so whatever looks at or changes the transmit state
    // has to come through here first.
    if (device->transmitHeld) return;
    auto& transmit = device->transmit;
    while (!transmit.empty()) {
        // A byte starts once the one before it is out and its own pickup delay is over. With two
        // bytes written at 0, a delay of 250 us and 9600 baud 8N1, the first starts at 250 us and
        // the second at about 1292 us; a parity change at 1000 us therefore affects only the
        // second.
        const auto start = std::max(device->shiftEnd, transmit.front().second + TheBus().pickupDelay);
        // Bytes leave in order, so if the front one is not due yet, none behind it is either.
        if (start > now) break;
        const std::uint8_t byte = transmit.front().first;
        transmit.pop_front();
        // Built on the computed start and not on now, so a late call gives the same timing as a
        // prompt one.
        device->shiftEnd = start + CharacterTime(device->settings);
        const WireCharacter character{byte, device->settings.parity, NinthBit(byte, device->settings.parity),
                                      device->settings.baud};
        device->wire.push_back(character);
        // The far end runs with the bus mutex held, so it must not call the bus functions that
        // lock it: the mutex is not recursive and the call would deadlock. Its reply is readable
        // as soon as the character starts, not after the character's time.
        if (device->farEnd) {
            for (std::uint8_t reply : device->farEnd(character))
                device->receive.push_back(reply);
            TheBus().arrived.notify_all();
        }
    }
}

// Undoes libftdi's divisor encoding: 14 bits of whole divisor, and a three-bit fraction code from
// the top two bits of value and the lowest bit of index. Value 0x4138 with index 0 is 312 and code
// 1, four eighths: 2500 eighths, which gives 9600 baud.
std::uint32_t BaudFromDivisor(std::uint16_t value, std::uint16_t index) {
    static const int eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7}; // sub-integer code to eighths
    const int whole = value & 0x3FFF;
    const int code = ((value >> 14) & 3) | ((index & 1) << 2);
    const int divisor8 = whole * 8 + eighths[code];
    // Divisor 0 stands for the full 3 MBaud; it has to be caught before the division below.
    if (divisor8 == 0) return 3000000;
    if (divisor8 == 8) return 2000000; // divisor 1 means 1.5
    // 24000000 is 3 MHz in eighths, and adding half the divisor rounds to the nearest rate. Value
    // 0x001A is 208 eighths and gives 115385, the rate the chip really runs at when asked for
    // 115200.
    return static_cast<std::uint32_t>((24000000 + divisor8 / 2) / divisor8);
}

// A string descriptor's EEPROM entry: offset with bit 7 set, length in bytes (two per
// character plus the two-byte header).
void PutString(std::uint8_t* eeprom, int entry, int& offset, const std::string& text) {
    // "FTDI" at offset 0x18 takes 10 bytes: the entry becomes 0x98, 0x0A and the next string
    // starts at 0x22.
    const int length = 2 + 2 * static_cast<int>(text.size());
    eeprom[entry] = static_cast<std::uint8_t>(0x80 | offset);
    eeprom[entry + 1] = static_cast<std::uint8_t>(length);
    eeprom[offset] = static_cast<std::uint8_t>(length);
    // The descriptor type for a string.
    eeprom[offset + 1] = 3;
    // Writes the low byte of each two-byte character; the high bytes stay zero from the array's
    // initialisation, which is right for ASCII text.
    for (std::size_t i = 0; i < text.size(); ++i)
        eeprom[offset + 2 + 2 * i] = static_cast<std::uint8_t>(text[i]);
    offset += length;
}

// Answers one vendor request with the mutex held: 0 for an OUT request, the number of bytes put
// into data for an IN request, or a negative libusb error.
int Control(libusb_device* device, std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
            std::uint16_t index, unsigned char* data, std::uint16_t length) {
    ChipSettings& settings = device->settings;
    // Must come before the switch: bytes already due leave with the old settings and are not lost
    // to a purge, and a status poll sees the buffer as it is now.
    AdvanceLocked(device, Clock::now());
    if (requestType == kOutRequest) {
        switch (request) {
        case SIO_RESET_REQUEST:
            // A reset empties both buffers but leaves the line settings alone and does not count
            // as a purge. A byte already in the shift register still finishes, as shiftEnd is not
            // touched.
            if (value == SIO_RESET_SIO) {
                ++settings.resets;
                device->transmit.clear();
                device->receive.clear();
            } else if (value == SIO_TCOFLUSH) {
                ++settings.transmitPurges;
                device->transmit.clear();
            } else if (value == SIO_TCIFLUSH) {
                ++settings.receivePurges;
                device->receive.clear();
            }
            return 0;
        case SIO_SET_MODEM_CTRL_REQUEST:
            return 0;
        case SIO_SET_FLOW_CTRL_REQUEST:
            // The mode sits in the high byte of index; the low byte is dropped.
            settings.flowControl = index & 0xFF00;
            return 0;
        case SIO_SET_BAUDRATE_REQUEST:
            settings.baud = BaudFromDivisor(value, index);
            return 0;
        case SIO_SET_DATA_REQUEST:
            // Value 0x0308 decodes to 8 data bits, parity code 3 (mark) and stop code 0 (one stop
            // bit); with two stop bits it would be 0x1308.
            settings.dataBits = value & 0xFF;
            settings.parity = (value >> kDataParityShift) & 7;
            settings.stopBits = (value >> kDataStopBitsShift) & 3;
            // Counts requests, even one that repeats the settings already in force.
            ++settings.dataRequests;
            return 0;
        case SIO_SET_EVENT_CHAR_REQUEST:
        case SIO_SET_ERROR_CHAR_REQUEST:
        case SIO_SET_BITMODE_REQUEST:
            return 0;
        case SIO_SET_LATENCY_TIMER_REQUEST:
            settings.latency = static_cast<std::uint8_t>(value);
            return 0;
        default:
            // A request the chip does not know ends as a stalled endpoint, which libusb reports as
            // a pipe error.
            return LIBUSB_ERROR_PIPE;
        }
    }
    if (requestType == kInRequest) {
        switch (request) {
        case SIO_POLL_MODEM_STATUS_REQUEST:
            ++TheBus().statusPolls;
            if (length < 2) return LIBUSB_ERROR_OVERFLOW;
            data[0] = kModemStatus;
            data[1] = LineStatus(device, true);
            return 2;
        case SIO_GET_LATENCY_TIMER_REQUEST:
            if (length < 1) return LIBUSB_ERROR_OVERFLOW;
            data[0] = settings.latency;
            return 1;
        case SIO_READ_EEPROM_REQUEST: {
            if (length < 2) return LIBUSB_ERROR_OVERFLOW;
            const int size = device->chip.type == ChipType::FT232R ? 128 : 256;
            // The index counts 16-bit words and wraps at the end of the EEPROM: on an FT232R word
            // 70 is byte 140, which reads byte 12. The address is even and below the size, so the
            // byte after it is inside the array too.
            const int address = (index * 2) % size;
            data[0] = device->eeprom[address];
            data[1] = device->eeprom[address + 1];
            return 2;
        }
        default:
            return LIBUSB_ERROR_PIPE;
        }
    }
    return LIBUSB_ERROR_PIPE;
}

} // namespace

std::uint8_t NinthBit(std::uint8_t byte, std::uint8_t parity) {
    // Odd parity makes the number of ones, parity bit included, odd, and even parity makes it
    // even. Byte 0x03 has two ones, so it gets 1 for odd and 0 for even; 0x07 gets the opposite.
    const bool odd = (std::popcount(byte) & 1) != 0;
    switch (parity) {
    case ODD:
        return odd ? 0 : 1;
    case EVEN:
        return odd ? 1 : 0;
    case MARK:
        return 1;
    default: // NONE (no parity bit) and SPACE
        return 0;
    }
}

bool IsMarkOrSpace(std::uint8_t parity) {
    return parity == MARK || parity == SPACE;
}

int AddChip(const ChipDescription& chip) {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    auto* device = new libusb_device;
    // The number is the chip's index in the list. Unplugged chips keep their slot, so numbers stay
    // valid until RemoveAllChips, after which they start at 0 again.
    device->number = static_cast<int>(bus.devices.size());
    device->chip = chip;
    // The live state, cleared by a detach; the copy in the description keeps what the test asked
    // for.
    device->kernelDriver = chip.kernelDriver;
    // An EEPROM image as the factory writes it: ids, then the three strings; the rest is
    // the user area up to the checksum word.
    device->eeprom[2] = 0x03;
    // With the byte before it this is 0x0403, low byte first, the same vendor id the device
    // descriptor gives.
    device->eeprom[3] = 0x04;
    // Where the first string goes. The three strings must fit between here and the end of the
    // EEPROM, which leaves 45 characters for description and serial together on an FT232R and 41
    // on an FT230X.
    int offset = chip.type == ChipType::FT232R ? 0x18 : 0xA0;
    PutString(device->eeprom, 0x0E, offset, "FTDI");
    PutString(device->eeprom, 0x10, offset, chip.description);
    PutString(device->eeprom, 0x12, offset, chip.serial);
    bus.devices.push_back(device);
    return device->number;
}

void Unplug(int chip) {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    // The device object stays, so open handles remain usable and get "no device" from their
    // transfers. An unknown chip number throws std::out_of_range, here and in the other functions
    // that take one.
    bus.devices.at(static_cast<std::size_t>(chip))->unplugged = true;
    // Ends a bulk transfer that is waiting now instead of at its deadline.
    bus.arrived.notify_all();
}

void RemoveAllChips() {
    Bus& bus = TheBus();
    std::lock_guard lock(bus.mutex);
    for (libusb_device* device : bus.devices) {
        // Set before the bus gives up its reference, because an open handle may keep the device
        // alive and must find it gone. Transfer latency, pickup delay and the poll count are left
        // as they are.
        device->unplugged = true;
        Unref(device);
    }
    bus.devices.clear();
    bus.arrived.notify_all();
}

void HoldTransmit(int chip, bool held) {
    std::lock_guard lock(TheBus().mutex);
    libusb_device* device = TheBus().devices.at(static_cast<std::size_t>(chip));
    // Repeating the current state does nothing, so a second release cannot push shiftEnd back.
    if (device->transmitHeld == held) return;
    if (!held) {
        // The bytes waiting start leaving now, not when they would have without the hold.
        device->shiftEnd = std::max(device->shiftEnd, Clock::now());
    } else {
        // Has to run before the flag is set, since AdvanceLocked returns at once on a held chip.
        // Bytes due by now still go out; those left stay in the buffer.
        AdvanceLocked(device, Clock::now());
    }
    device->transmitHeld = held;
    // Wakes a bulk OUT transfer that waits for room.
    TheBus().arrived.notify_all();
}

void SetFarEnd(int chip, FarEnd farEnd) {
    std::lock_guard lock(TheBus().mutex);
    // An empty function turns replies off; sent characters are still recorded on the wire.
    TheBus().devices.at(static_cast<std::size_t>(chip))->farEnd = std::move(farEnd);
}

void Receive(int chip, const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(TheBus().mutex);
    auto& receive = TheBus().devices.at(static_cast<std::size_t>(chip))->receive;
    // The bytes are readable at once, all together, whatever the baud rate.
    receive.insert(receive.end(), bytes.begin(), bytes.end());
    TheBus().arrived.notify_all();
}

std::vector<WireCharacter> Wire(int chip) {
    std::lock_guard lock(TheBus().mutex);
    libusb_device* device = TheBus().devices.at(static_cast<std::size_t>(chip));
    // Brings in the bytes due since the last call; without it the list would lag behind the clock.
    AdvanceLocked(device, Clock::now());
    return device->wire;
}

void ClearWire(int chip) {
    std::lock_guard lock(TheBus().mutex);
    TheBus().devices.at(static_cast<std::size_t>(chip))->wire.clear();
}

ChipSettings Settings(int chip) {
    std::lock_guard lock(TheBus().mutex);
    return TheBus().devices.at(static_cast<std::size_t>(chip))->settings;
}

bool Claimed(int chip) {
    std::lock_guard lock(TheBus().mutex);
    // Knows only claims made through this bus; a chip described as held elsewhere reports false
    // although claiming it fails.
    return TheBus().devices.at(static_cast<std::size_t>(chip))->claimedBy != nullptr;
}

std::vector<PluggedChip> Plugged() {
    std::lock_guard lock(TheBus().mutex);
    std::vector<PluggedChip> plugged;
    for (libusb_device* device : TheBus().devices) {
        // Bus 1 and number + 2 must match what libusb_get_bus_number and libusb_get_device_address
        // return, so that a chip found here can be paired with its libusb device.
        if (!device->unplugged)
            plugged.push_back({device->number, device->chip, 1, device->number + 2, device->kernelDriver});
    }
    return plugged;
}

int Opens(int chip) {
    std::lock_guard lock(TheBus().mutex);
    return TheBus().devices.at(static_cast<std::size_t>(chip))->opens;
}

int Detaches(int chip) {
    std::lock_guard lock(TheBus().mutex);
    return TheBus().devices.at(static_cast<std::size_t>(chip))->detaches;
}

void SetTransferLatency(std::chrono::microseconds latency) {
    std::lock_guard lock(TheBus().mutex);
    TheBus().transferLatency = latency;
}

void SetPickupDelay(std::chrono::microseconds delay) {
    std::lock_guard lock(TheBus().mutex);
    // Applies to bytes already waiting as well, because AdvanceLocked adds the delay when it looks
    // at a byte, not when the byte arrives.
    TheBus().pickupDelay = delay;
}

long StatusPolls() {
    std::lock_guard lock(TheBus().mutex);
    return TheBus().statusPolls;
}

} // namespace varnek::usb

using varnek::usb::TheBus;

// The libusb-1.0 functions libftdi1 calls.
extern "C" {

int libusb_init(libusb_context** context) {
    // A null pointer asks for libusb's default context, which needs no object here; libusb_exit
    // then deletes null, which does nothing.
    if (context != nullptr) *context = new libusb_context;
    return 0;
}

void libusb_exit(libusb_context* context) {
    delete context;
}

ssize_t libusb_get_device_list(libusb_context*, libusb_device*** list) {
    std::lock_guard lock(TheBus().mutex);
    std::vector<libusb_device*> present;
    for (libusb_device* device : TheBus().devices)
        if (!device->unplugged) present.push_back(device);
    // One more slot for the terminating null, which libusb_free_device_list relies on to find the
    // end; the returned count leaves it out.
    auto** devices = new libusb_device*[present.size() + 1];
    for (std::size_t i = 0; i < present.size(); ++i) {
        // Each entry carries its own reference, so a listed device outlives its removal from the
        // bus until the list is freed.
        ++present[i]->references;
        devices[i] = present[i];
    }
    devices[present.size()] = nullptr;
    *list = devices;
    return static_cast<ssize_t>(present.size());
}

void libusb_free_device_list(libusb_device** list, int unrefDevices) {
    if (list == nullptr) return;
    // With 0 only the array goes, and the references pass to the caller, who drops them with
    // libusb_unref_device.
    if (unrefDevices != 0) {
        std::lock_guard lock(TheBus().mutex);
        for (libusb_device** device = list; *device != nullptr; ++device)
            varnek::usb::Unref(*device);
    }
    delete[] list;
}

libusb_device* libusb_ref_device(libusb_device* device) {
    std::lock_guard lock(TheBus().mutex);
    ++device->references;
    return device;
}

void libusb_unref_device(libusb_device* device) {
    std::lock_guard lock(TheBus().mutex);
    varnek::usb::Unref(device);
}

uint8_t libusb_get_bus_number(libusb_device*) {
    return 1;
}

uint8_t libusb_get_device_address(libusb_device* device) {
    return static_cast<uint8_t>(device->number + 2);
}

int libusb_get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) {
    std::memset(descriptor, 0, sizeof(*descriptor));
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    descriptor->bcdUSB = 0x0200;
    descriptor->bMaxPacketSize0 = 8;
    descriptor->idVendor = 0x0403;
    const bool r = device->chip.type == varnek::usb::ChipType::FT232R;
    descriptor->idProduct = r ? 0x6001 : 0x6015;
    // libftdi tells the chip types apart by this release number, so it has to fit the chip: 0x0600
    // is an FT232R, 0x1000 an FT230X.
    descriptor->bcdDevice = r ? 0x0600 : 0x1000;
    // These three indexes are the ones libusb_get_string_descriptor_ascii answers.
    descriptor->iManufacturer = 1;
    descriptor->iProduct = 2;
    descriptor->iSerialNumber = 3;
    descriptor->bNumConfigurations = 1;
    return 0;
}

int libusb_get_config_descriptor(libusb_device*, uint8_t index, libusb_config_descriptor** config) {
    if (index != 0) return LIBUSB_ERROR_NOT_FOUND;
    // The caller owns the nested result and gives it back to libusb_free_config_descriptor, which
    // must match these allocations: an array here, single objects below.
    auto* endpoints = new libusb_endpoint_descriptor[2]{};
    endpoints[0].bEndpointAddress = 0x81;
    endpoints[0].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    // libftdi takes its packet size from this field and uses it to strip the status bytes from
    // what it reads, so it has to equal the size libusb_bulk_transfer builds packets with.
    endpoints[0].wMaxPacketSize = varnek::usb::kPacketSize;
    endpoints[1].bEndpointAddress = 0x02;
    endpoints[1].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
    endpoints[1].wMaxPacketSize = varnek::usb::kPacketSize;
    auto* setting = new libusb_interface_descriptor{};
    setting->bNumEndpoints = 2;
    setting->bInterfaceClass = 0xFF;
    setting->endpoint = endpoints;
    auto* interfaces = new libusb_interface{};
    interfaces->altsetting = setting;
    interfaces->num_altsetting = 1;
    auto* result = new libusb_config_descriptor{};
    result->bNumInterfaces = 1;
    result->bConfigurationValue = 1;
    result->interface = interfaces;
    *config = result;
    return 0;
}

void libusb_free_config_descriptor(libusb_config_descriptor* config) {
    if (config == nullptr) return;
    // From the inside out, as each pointer is reached through the object freed after it.
    delete[] config->interface->altsetting->endpoint;
    delete config->interface->altsetting;
    delete config->interface;
    delete config;
}

int libusb_open(libusb_device* device, libusb_device_handle** handle) {
    std::lock_guard lock(TheBus().mutex);
    ++device->opens;
    // An unplugged chip reports "no device" even if it would also refuse permission. On either
    // error the caller's handle pointer is left unset and no reference is taken.
    if (device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    if (device->chip.noPermission) return LIBUSB_ERROR_ACCESS;
    ++device->references;
    *handle = new libusb_device_handle{device};
    return 0;
}

void libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) return;
    std::lock_guard lock(TheBus().mutex);
    // Closing without releasing gives up the claim too. This has to come before Unref, which may
    // delete the device.
    if (handle->device->claimedBy == handle) handle->device->claimedBy = nullptr;
    varnek::usb::Unref(handle->device);
    delete handle;
}

int libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                       int length) {
    varnek::usb::TransferCost();
    std::lock_guard lock(TheBus().mutex);
    libusb_device* device = handle->device;
    if (device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    if (device->chip.unreadableStrings) return LIBUSB_ERROR_PIPE;
    const std::string text = index == 1   ? std::string("FTDI")
                             : index == 2 ? device->chip.description
                             : index == 3 ? device->chip.serial
                                          : std::string();
    // Only the three strings of the device descriptor exist; index 0 is refused as well.
    if (index < 1 || index > 3 || length <= 0) return LIBUSB_ERROR_INVALID_PARAM;
    // Leaves room for the terminating zero, which the returned size does not count. With a length
    // of 8, "Varnek RS485" is cut to its first 7 characters and 7 is returned.
    const int size = std::min<int>(length - 1, static_cast<int>(text.size()));
    std::memcpy(data, text.data(), static_cast<std::size_t>(size));
    data[size] = 0;
    return size;
}

// Asking for automatic detaching counts as a detach: the claim that follows would take the
// interface from its kernel driver.
int libusb_set_auto_detach_kernel_driver(libusb_device_handle* handle, int enable) {
    std::lock_guard lock(TheBus().mutex);
    // Counts even when no driver was bound, unlike libusb_detach_kernel_driver. Switching it off
    // again does not bring the driver back.
    if (enable != 0) {
        ++handle->device->detaches;
        handle->device->kernelDriver = false;
    }
    return 0;
}

int libusb_kernel_driver_active(libusb_device_handle* handle, int) {
    std::lock_guard lock(TheBus().mutex);
    return handle->device->kernelDriver ? 1 : 0;
}

int libusb_detach_kernel_driver(libusb_device_handle* handle, int) {
    std::lock_guard lock(TheBus().mutex);
    if (!handle->device->kernelDriver) return LIBUSB_ERROR_NOT_FOUND;
    ++handle->device->detaches;
    handle->device->kernelDriver = false;
    return 0;
}

int libusb_get_configuration(libusb_device_handle* handle, int* configuration) {
    std::lock_guard lock(TheBus().mutex);
    if (handle->device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    *configuration = 1;
    return 0;
}

int libusb_set_configuration(libusb_device_handle* handle, int) {
    std::lock_guard lock(TheBus().mutex);
    return handle->device->unplugged ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int libusb_claim_interface(libusb_device_handle* handle, int) {
    std::lock_guard lock(TheBus().mutex);
    libusb_device* device = handle->device;
    if (device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    // A bound kernel driver blocks the claim until it is detached. Claiming again with the handle
    // that already has the interface succeeds.
    if (device->chip.heldElsewhere || device->kernelDriver ||
        (device->claimedBy != nullptr && device->claimedBy != handle))
        return LIBUSB_ERROR_BUSY;
    device->claimedBy = handle;
    return 0;
}

int libusb_release_interface(libusb_device_handle* handle, int) {
    std::lock_guard lock(TheBus().mutex);
    if (handle->device->claimedBy == handle) handle->device->claimedBy = nullptr;
    return handle->device->unplugged ? LIBUSB_ERROR_NO_DEVICE : 0;
}

int libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                            uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                            unsigned int) {
    varnek::usb::TransferCost();
    std::lock_guard lock(TheBus().mutex);
    // Checked after the transfer's latency has passed, so a chip pulled out in the meantime is
    // noticed.
    if (handle->device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    return varnek::usb::Control(handle->device, requestType, request, value, index, data, length);
}

// Bulk OUT (endpoint 0x02) fills the transmit buffer; bulk IN (0x81) waits for received bytes
// until the latency timer runs out, then answers packets of two status bytes and up to 62
// data bytes.
int libusb_bulk_transfer(libusb_device_handle* handle, unsigned char endpoint, unsigned char* data,
                         int length, int* transferred, unsigned int timeout) {
    varnek::usb::TransferCost();
    auto& bus = TheBus();
    std::unique_lock lock(bus.mutex);
    libusb_device* device = handle->device;
    *transferred = 0;
    if (device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
    // Bulk transfers need the claim on this very handle; control transfers do without it.
    if (handle->device->claimedBy != handle) return LIBUSB_ERROR_IO;
    const auto now = Clock::now();
    if ((endpoint & LIBUSB_ENDPOINT_IN) == 0) {
        // Takes what fits; only a held transmit path runs out of room. A time-out of 0 waits
        // without end, as libusb's does.
        const auto limit = Clock::now() + std::chrono::milliseconds(timeout);
        const std::size_t room = varnek::usb::TransmitBufferSize(device->chip.type);
        for (;;) {
            varnek::usb::AdvanceLocked(device, Clock::now());
            while (*transferred < length && (!device->transmitHeld || device->transmit.size() < room))
                device->transmit.emplace_back(data[(*transferred)++], Clock::now());
            // Without a hold the whole length is taken in the first round, so only a held chip
            // goes further. An empty FT232R offered 200 bytes while held takes 128, and at the
            // time-out the caller gets the error with 128 in transferred.
            if (*transferred == length) return 0;
            if (timeout != 0 && Clock::now() >= limit) return LIBUSB_ERROR_TIMEOUT;
            // Without a time-out it still wakes every 100 ms and looks again.
            bus.arrived.wait_until(lock,
                                   timeout != 0 ? limit : Clock::now() + std::chrono::milliseconds(100));
            // The wait gave up the mutex, so the chip may be gone by now; the object itself is
            // kept alive by the handle's reference.
            if (device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
        }
    }
    // At least 1 ms, even with the latency timer set to 0.
    const auto latency = std::chrono::milliseconds(std::max<int>(1, device->settings.latency));
    // The shorter of the two ends the wait: with the default 16 ms timer and a time-out of 5000 ms
    // that is 16 ms. Reaching it is no error; the answer is then the two status bytes alone.
    const auto deadline = now + std::min<Clock::duration>(latency, std::chrono::milliseconds(timeout));
    for (;;) {
        varnek::usb::AdvanceLocked(device, Clock::now());
        if (device->unplugged) return LIBUSB_ERROR_NO_DEVICE;
        // One received byte is enough to answer; it does not wait for a packet to fill.
        if (!device->receive.empty() || Clock::now() >= deadline) break;
        // Wake in time for bytes the UART sends meanwhile (their replies arrive here too).
        bus.arrived.wait_until(
            lock, std::min<Clock::time_point>(deadline, Clock::now() + std::chrono::microseconds(200)));
    }
    int written = 0;
    // Each round builds one packet and needs room for at least its status bytes. With 100 bytes
    // waiting and a large buffer, the packets are 2 + 62 and 2 + 38 bytes, 104 in all; with a
    // length of 64 only the first fits and 38 bytes stay for the next transfer.
    while (written + 2 <= length) {
        data[written] = varnek::usb::kModemStatus;
        // The data ready bit is left out in bulk packets; only the modem status poll reports it.
        data[written + 1] = varnek::usb::LineStatus(device, false);
        written += 2;
        int inPacket = 0;
        while (inPacket < varnek::usb::kPacketSize - 2 && written < length && !device->receive.empty()) {
            data[written++] = device->receive.front();
            device->receive.pop_front();
            ++inPacket;
        }
        // A packet that is not full ends the transfer, as on real USB. Exactly 62 waiting bytes
        // give one full packet and no empty one after it.
        if (device->receive.empty() || inPacket < varnek::usb::kPacketSize - 2) break;
    }
    *transferred = written;
    return 0;
}

// Asynchronous transfers: libftdi1 offers them, the backend does not use them.
libusb_transfer* libusb_alloc_transfer(int) {
    return nullptr;
}
// Nothing to free, since libusb_alloc_transfer hands out only null.
void libusb_free_transfer(libusb_transfer*) {}
int libusb_submit_transfer(libusb_transfer*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_cancel_transfer(libusb_transfer*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_handle_events_timeout(libusb_context*, timeval*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int libusb_handle_events_timeout_completed(libusb_context*, timeval*, int*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

} // extern "C"
