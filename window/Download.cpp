// The program download (temporary definition until it is written).
#include "window/main.h"

void TForm_Main::Button14Click(QObject*) {}
