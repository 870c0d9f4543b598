// The driver layer's logging category, "varnek.driver": at debug level it says why an adapter
// or a virtual adapter folder was passed over. Silent unless enabled (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcDriver)
