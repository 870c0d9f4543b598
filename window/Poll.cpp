// The cyclic variable poll (temporary definitions until they are written).
#include "window/main.h"

void TForm_Main::CheckBox9Click(QObject*) {}
void TForm_Main::SpinEdit21Change(QObject*) {}
void TForm_Main::Timer1Timer(QObject*) {}
