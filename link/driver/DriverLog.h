// The driver layer's one logging category, "varnek.driver": at debug level it says why an
// adapter or a virtual adapter folder was passed over and what an open adapter dropped or
// lost. Each line starts with the adapter's kind ("usb:", "tty:", "virtual:"). Silent unless
// enabled (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>
#include <functional>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcDriver)

namespace varnek::driver {

// Why the last open on this thread found its adapter but did not open it, in words for the
// user ("busy: minicom (pid 812) has /dev/ttyUSB0 open"). A backend notes it where it refuses;
// a program that opens on one thread (the command-line program) takes it to say why.
void NoteOpenRefusal(std::string reason);
// The reason noted last on this thread, empty when none was; the note is cleared.
std::string TakeOpenRefusal();

// A refusal the user can mend (no permission to open one of our adapters), in words for the
// user with the remedies. The library writes nothing to standard error: the program decides
// whether and where the user sees it by installing a reporter (the window's program prints
// it); with none installed it is told nowhere but in the backend's log line. Installing
// returns the reporter installed before. Any thread may report; the reporter is called with
// no lock of the driver's held.
using RefusalReporter = std::function<void(const std::string& message)>;
RefusalReporter installRefusalReporter(RefusalReporter reporter);
void reportRefusal(const std::string& message);

} // namespace varnek::driver
