// The driver layer's one logging category, "varnek.driver": at debug level it says why an
// adapter or a virtual adapter folder was passed over and what an open adapter dropped or
// lost. Each line starts with the adapter's kind ("usb:", "tty:", "virtual:"). Silent unless
// enabled (QT_LOGGING_RULES).
#pragma once

#include <QLoggingCategory>
#include <string>

Q_DECLARE_LOGGING_CATEGORY(lcDriver)

namespace varnek::driver {

// Why the last open on this thread found its adapter but did not open it, in words for the
// user ("busy: minicom (pid 812) has /dev/ttyUSB0 open"). A backend notes it where it refuses;
// a program that opens on one thread (the command-line program) takes it to say why.
void NoteOpenRefusal(std::string reason);
// The reason noted last on this thread, empty when none was; the note is cleared.
std::string TakeOpenRefusal();

} // namespace varnek::driver
