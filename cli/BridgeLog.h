// The logging category of `varnek bridge`, "varnek.bridge": at debug level it says which open
// step or line change failed, why an open was not accepted, and how many of the module's bytes
// were dropped for a desk that did not read them. Silent unless enabled (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBridge)
