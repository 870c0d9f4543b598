// Start-up of Varnek Remote Control: the application with its title, the main window,
// the message loop until the window closes; or, with --list-adapters, the device list.
#include "window/main.h"
#include "link/driver/AdapterReport.h"
#include "window/ErrorBox.h"

#include <QApplication>
#include <cstring>
#include <iostream>

int main(int argc, char* argv[]) {
    // The device list as the program sees it, without a window (nor a display).
    if (argc == 2 && std::strcmp(argv[1], "--list-adapters") == 0) {
        return varnek::driver::WriteAdapterReport(std::cout);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(varnek::kApplicationTitle);
    // An exception escaping the link's events ends up in the same error box as the handlers'.
    SetLinkExceptionHandler([](const std::exception& error, TFTDIUSB*) { varnek::HandleException(error); });
    TForm_Main Form_Main;
    QApplication::setWindowIcon(Form_Main.windowIcon());
    Form_Main.show();
    // Closing the window, the last one, ends the loop.
    return QApplication::exec();
}
