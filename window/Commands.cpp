// The module command handlers (temporary definitions until the handlers are written).
#include "window/main.h"

void TForm_Main::Button1Click(QObject*) {}
void TForm_Main::Button2Click(QObject*) {}
void TForm_Main::Button3Click(QObject*) {}
void TForm_Main::Button4Click(QObject*) {}
void TForm_Main::Button5Click(QObject*) {}
void TForm_Main::Button6Click(QObject*) {}
void TForm_Main::Button7Click(QObject*) {}
void TForm_Main::Button9Click(QObject*) {}
void TForm_Main::Button10Click(QObject*) {}
void TForm_Main::Button11Click(QObject*) {}
void TForm_Main::Button12Click(QObject*) {}
void TForm_Main::Button13Click(QObject*) {}
void TForm_Main::Button15Click(QObject*) {}
void TForm_Main::Button16Click(QObject*) {}
