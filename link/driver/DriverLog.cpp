// The driver layer's logging category; warnings and above only unless enabled.
#include "link/driver/DriverLog.h"

#include <utility>

Q_LOGGING_CATEGORY(lcDriver, "varnek.driver", QtWarningMsg)

namespace varnek::driver {
namespace {

thread_local std::string openRefusal;

} // namespace

void NoteOpenRefusal(std::string reason) {
    openRefusal = std::move(reason);
}

std::string TakeOpenRefusal() {
    return std::exchange(openRefusal, {});
}

} // namespace varnek::driver
