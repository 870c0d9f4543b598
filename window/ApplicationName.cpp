// The application's name.
#include "window/ApplicationName.h"

#include "window/ErrorBox.h"

#include <QGuiApplication>

namespace varnek {

void NameApplication() {
    QGuiApplication::setApplicationName(kApplicationTitle);
}

} // namespace varnek
