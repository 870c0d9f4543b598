// sendFrame: puts one addressed frame on the bus, the one place a frame is written. The address
// byte goes with the ninth bit set (mark parity), the body and its checksum with it clear
// (space parity), one synchronous single-byte write per character.
#pragma once

#include <cstdint>

class TFTDIUSB;

namespace varnek {

// What became of one frame's writes.
struct FrameWrites {
    // Writes of this frame that did not go out: failed single writes, and the whole frame (body,
    // address, checksum and the purged byte) when a line change found bytes still waiting.
    std::uint32_t incomplete = 0;
    // The line change opening this frame purged bytes still waiting in a wedged adapter: the
    // frame sent before this one did not go out whole either.
    bool previousFrameCut = false;
};

// A closed link sends nothing and reports nothing. A failed write does not stop the frame; a
// failed parity change does, since the rest would go into a line that has just lost bytes.
FrameWrites sendFrame(TFTDIUSB& link, std::uint8_t address, const std::uint8_t* body, std::uint8_t count);

} // namespace varnek
