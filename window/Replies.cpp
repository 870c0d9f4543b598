// The reply handler (temporary definition until it is written).
#include "window/main.h"

void TForm_Main::FTDIUSB1RxCount(TFTDIUSB*) {}
