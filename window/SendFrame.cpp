// SendFrame: puts one addressed frame on the bus, one synchronous single-byte write per
// character, with the ninth bit (parity) marking the address byte.
#include "protocol/Frame.h"
#include "window/Form_Main.h"

void TForm_Main::SendFrame(std::uint8_t Address, const std::uint8_t* Body, std::uint8_t Count) {
    PreviousFrameCut = false;
    // A closed link sends nothing and tells nobody; the callers' own steps stand.
    if (!FTDIUSB1->Enabled()) return;
    // Mark parity (ninth bit 1) opens a frame for every module on the bus; the parity
    // change must follow the address byte's completed write, so bytes are never batched.
    // A failed write does not stop or alter the frame; it is only counted.
    const auto write = [this](const std::uint8_t* byte) {
        if (FTDIUSB1->WriteData(1, byte) != 1) ++IncompleteWrites;
    };
    // Writes of this frame not made: the body, the address and the checksum.
    const std::uint32_t frameWrites = Count + 2u;
    // A line change that fails found bytes reported written still waiting in a wedged adapter
    // and purged them (or the driver refused it): the purged bytes count as not sent, and so
    // does the rest of this frame, which does not go out into a line that has just lost bytes.
    if (!FTDIUSB1->SetParity(Parity_MARK)) {
        PreviousFrameCut = true; // the frame before this one ended in the purged bytes
        IncompleteWrites += 1 + frameWrites;
        FTDIUSB1->SetParity(Parity_SPACE);
        return;
    }
    write(&Address);
    if (!FTDIUSB1->SetParity(Parity_SPACE)) {
        // The address byte was purged: the body would reach no module as this frame.
        IncompleteWrites += frameWrites;
        return;
    }
    for (std::uint8_t i = 0; i < Count; ++i)
        write(&Body[i]);
    // The checksum comes from the body array, not from what the link reports written.
    const std::uint8_t checksum = varnek::FrameChecksum(Body, Count);
    write(&checksum);
}
