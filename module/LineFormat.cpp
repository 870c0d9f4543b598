// The module's character format, set on the link.
#include "module/LineFormat.h"

#include "link/FTDIUSB.h"

namespace varnek {

void setLineFormat(TFTDIUSB& link) {
    link.SetWordLength(Data_Bits_8);
    link.SetStopBits(Stop_Bits_1);
    link.SetParity(Parity_SPACE);
}

} // namespace varnek
