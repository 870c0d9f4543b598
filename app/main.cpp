// Start-up of Varnek Remote Control: the application with its title, the main window,
// the message loop until the window closes.
#include "window/main.h"
#include "window/ApplicationName.h"
#include "window/ErrorBox.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    varnek::NameApplication();
    // An exception escaping the link's events ends up in the same error box as the handlers'.
    SetLinkExceptionHandler([](const std::exception& error, TFTDIUSB*) { varnek::HandleException(error); });
    TForm_Main Form_Main;
    QApplication::setWindowIcon(Form_Main.windowIcon());
    Form_Main.show();
    // Closing the window, the last one, ends the loop.
    return QApplication::exec();
}
