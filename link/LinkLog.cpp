// The link component's logging category; warnings and above only unless enabled.
#include "link/LinkLog.h"

Q_LOGGING_CATEGORY(lcLink, "varnek.link", QtWarningMsg)
