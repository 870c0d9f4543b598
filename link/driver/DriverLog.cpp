// The driver layer's logging category; warnings and above only unless enabled.
#include "link/driver/DriverLog.h"

#include <mutex>
#include <utility>

// Carries refusals to the user in two ways: a note kept per thread, which the opening thread must
// take itself, and one reporter shared by all threads.
Q_LOGGING_CATEGORY(lcDriver, "varnek.driver", QtWarningMsg)

namespace varnek::driver {
namespace {

thread_local std::string openRefusal;

std::mutex reporterMutex; // guards reporter
RefusalReporter reporter;

} // namespace

void NoteOpenRefusal(std::string reason) {
    openRefusal = std::move(reason);
}

std::string TakeOpenRefusal() {
    // Taking empties the note, so a second take returns an empty string.
    return std::exchange(openRefusal, {});
}

RefusalReporter installRefusalReporter(RefusalReporter newReporter) {
    std::lock_guard lock(reporterMutex);
    return std::exchange(reporter, std::move(newReporter));
}

void reportRefusal(const std::string& message) {
    RefusalReporter current;
    {
        // Only the copy is made under the lock; a reporter may therefore call
        // installRefusalReporter itself without deadlock.
        std::lock_guard lock(reporterMutex);
        current = reporter;
    }
    if (current) current(message);
}

} // namespace varnek::driver
