// sendFrame: the address byte under mark parity, the body and checksum under space parity.
#include "module/SendFrame.h"

#include "link/FTDIUSB.h"
#include "protocol/Frame.h"

namespace varnek {

FrameWrites sendFrame(TFTDIUSB& link, std::uint8_t address, const std::uint8_t* body, std::uint8_t count) {
    FrameWrites result;
    if (!link.Enabled()) return result;
    // Mark parity (ninth bit 1) opens a frame for every module on the bus; the parity change
    // must follow the address byte's completed write, so bytes are never batched.
    const auto write = [&](const std::uint8_t* byte) {
        if (link.WriteData(1, byte) != 1) ++result.incomplete;
    };
    // Writes of this frame not made: the body, the address and the checksum.
    const std::uint32_t frameWrites = count + 2u;
    // A line change that fails found bytes reported written still waiting in a wedged adapter
    // and purged them (or the driver refused it): the purged bytes count as not sent, and so
    // does the rest of this frame.
    if (!link.SetParity(Parity_MARK)) {
        result.previousFrameCut = true; // the frame before this one ended in the purged bytes
        result.incomplete += 1 + frameWrites;
        link.SetParity(Parity_SPACE);
        return result;
    }
    write(&address);
    if (!link.SetParity(Parity_SPACE)) {
        // The address byte was purged: the body would reach no module as this frame.
        result.incomplete += frameWrites;
        return result;
    }
    for (std::uint8_t i = 0; i < count; ++i)
        write(&body[i]);
    // The checksum comes from the body array, not from what the link reports written.
    const std::uint8_t checksum = FrameChecksum(body, count);
    write(&checksum);
    return result;
}

} // namespace varnek
