// The driver layer's one logging category, "varnek.driver": at debug level it says why an
// adapter or a virtual adapter folder was passed over and what an open adapter dropped or
// lost. Each line starts with the adapter's kind ("usb:", "tty:", "virtual:"). Silent unless
// enabled (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDriver)
