// The driver layer's logging category; warnings and above only unless enabled.
#include "link/driver/DriverLog.h"

Q_LOGGING_CATEGORY(lcDriver, "varnek.driver", QtWarningMsg)
