// The link component's logging category, "varnek.link": at debug level it says which open step
// failed, which write was refused and how many received bytes were dropped. The driver layer
// below has its own, "varnek.driver". Silent unless enabled (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcLink)
