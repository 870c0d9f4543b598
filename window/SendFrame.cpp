// SendFrame: the window's frames go out through the one sendFrame, which the form's counters
// follow (the download tells by them whether each of its frames went out whole).
#include "module/SendFrame.h"
#include "window/Form_Main.h"

void TForm_Main::SendFrame(std::uint8_t Address, const std::uint8_t* Body, std::uint8_t Count) {
    const varnek::FrameWrites writes = varnek::sendFrame(*FTDIUSB1, Address, Body, Count);
    PreviousFrameCut = writes.previousFrameCut;
    IncompleteWrites += writes.incomplete;
}
