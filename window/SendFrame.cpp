// SendFrame: puts one addressed frame on the bus, one synchronous single-byte write per
// character, with the ninth bit (parity) marking the address byte.
#include "protocol/Frame.h"
#include "window/main.h"

void TForm_Main::SendFrame(std::uint8_t Address, const std::uint8_t* Body, std::uint8_t Count) {
    // A closed link sends nothing and tells nobody; the callers' own steps stand.
    if (!FTDIUSB1->Enabled()) return;
    // Mark parity (ninth bit 1) opens a frame for every module on the bus; the parity
    // change must follow the address byte's completed write, so bytes are never batched.
    // A failed write does not stop or alter the frame; it is only counted.
    const auto write = [this](const std::uint8_t* byte) {
        if (FTDIUSB1->WriteData(1, byte) != 1) ++IncompleteWrites;
    };
    FTDIUSB1->SetParity(Parity_MARK);
    write(&Address);
    FTDIUSB1->SetParity(Parity_SPACE);
    for (std::uint8_t i = 0; i < Count; ++i)
        write(&Body[i]);
    // The checksum comes from the body array, not from what the link reports written.
    const std::uint8_t checksum = varnek::FrameChecksum(Body, Count);
    write(&checksum);
}
