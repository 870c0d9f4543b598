// The character format of the module's line, put on a link before it opens: 8 data bits,
// 1 stop bit and space parity (the ninth bit clear), which sendFrame turns to mark for the
// address byte alone.
#pragma once

class TFTDIUSB;

namespace varnek {

void setLineFormat(TFTDIUSB& link);

} // namespace varnek
