// An emulated USB bus with FTDI chips on it, for tests and benchmarks: the test programs link
// it in place of libusb-1.0, so the real libftdi1 runs against it. Each chip (FT232R or
// FT230X) answers libftdi's vendor requests, keeps a transmit buffer whose bytes leave at the
// set baud rate with the line settings in force when each byte leaves it, and returns bulk IN
// packets of two status bytes and up to 62 data bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace varnek::usb {

enum class ChipType { FT232R, FT230X };

// One character on the emulated wire, as the chip sent it.
struct WireCharacter {
    std::uint8_t byte;
    std::uint8_t parity;   // parity code (ftdi_parity_type) in force when it left the transmit buffer
    std::uint8_t ninthBit; // the parity bit sent: 0 or 1 (0 with no parity)
    std::uint32_t baud;    // the rate the chip ran at
};

// The parity bit a character carries on the wire for a parity code (libftdi's
// ftdi_parity_type: none, odd, even, mark, space); 0 with no parity. The one rule for every
// double with a wire: the emulated chip and the kernel serial driver double.
std::uint8_t NinthBit(std::uint8_t byte, std::uint8_t parity);
// Whether a parity code is mark or space: the parity bit then carries a ninth bit of the
// sender's choosing rather than one computed from the byte.
bool IsMarkOrSpace(std::uint8_t parity);

// What libftdi set, as the chip saw it.
struct ChipSettings {
    std::uint32_t baud = 9600;
    std::uint8_t dataBits = 8, parity = 0, stopBits = 0; // SET_DATA fields
    std::uint8_t latency = 16;
    std::uint16_t flowControl = 0;
    int resets = 0, transmitPurges = 0, receivePurges = 0;
    int dataRequests = 0; // SET_DATA requests so far: each is one change of the line's format
};

struct ChipDescription {
    ChipType type = ChipType::FT232R;
    std::string description = "Varnek RS485";
    std::string serial = "VUSB0001";
    bool unreadableStrings = false; // string descriptors fail
    bool noPermission = false;      // opening fails for lack of permission
    bool heldElsewhere = false;     // another program claimed the interface
    bool kernelDriver = false;      // a kernel driver (ftdi_sio) has the interface until detached
};

// A chip on the bus as sysfs would show it.
struct PluggedChip {
    int number;
    ChipDescription chip;
    int bus, address;
    bool kernelDriver; // still bound (not detached)
};

// The far end of a chip's wire: gets every character sent and returns the bytes it answers.
using FarEnd = std::function<std::vector<std::uint8_t>(const WireCharacter&)>;

// The bus. Chips are numbered from 0 in the order added. Thread-safe.
int AddChip(const ChipDescription& chip);
void Unplug(int chip); // every transfer fails with "no device"; it leaves the list
void RemoveAllChips(); // a fresh bus
void SetFarEnd(int chip, FarEnd farEnd);
void Receive(int chip, const std::vector<std::uint8_t>& bytes); // bytes arriving on the wire
// Stops or restarts the chip's transmit path, as a far end that holds the line back would:
// while held its UART sends nothing, so bulk OUT takes bytes only while the transmit buffer
// has room and then waits (the chip answers NAK) until there is room again or the transfer's
// time-out ends it with the bytes taken so far. Released, the buffer's bytes leave at the set
// rate from then on.
void HoldTransmit(int chip, bool held);
std::vector<WireCharacter> Wire(int chip);
void ClearWire(int chip);
ChipSettings Settings(int chip);
bool Claimed(int chip);
// The chips plugged in now, in bus order.
std::vector<PluggedChip> Plugged();
// How often a kernel driver was detached from the chip's interface (or automatic detaching
// asked for) so far.
int Detaches(int chip);
// How often the chip was opened (libusb_open) so far.
int Opens(int chip);
// Every control and bulk transfer takes at least this long (the cost of the USB round trip).
void SetTransferLatency(std::chrono::microseconds latency);
// How long a byte takes from the chip's USB buffer into its UART; a line-setting change within
// that time meets the byte still in the chip.
void SetPickupDelay(std::chrono::microseconds delay);
// Modem status polls answered so far (all chips), and control transfers of any kind.
long StatusPolls();

} // namespace varnek::usb
