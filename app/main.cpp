// Start-up of Varnek Remote Control: the application with its title, the main window,
// the message loop until the window closes.
#include "window/ErrorBox.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(varnek::kApplicationTitle);
    QWidget window; // placeholder until the main window exists
    window.setWindowTitle(QStringLiteral("Varnek Remote Control V1.0"));
    window.resize(822, 586);
    window.show();
    return QApplication::exec();
}
