// `varnek bridge`: the bench's end of a remote adapter. Run on the machine that holds the
// USB-RS485 adapter (by ssh, for a program on another machine), it speaks the bridge
// conversation of the virtual bus (protocol version 2, docs/virtual-bus.md) on its standard
// input and output: it lists the bench's adapters described "Varnek RS485", opens one by serial
// number, and then writes the desk's characters onto it, each with its own ninth bit, and sends
// the module's bytes back.
#pragma once

#include "cli/ExitStatus.h"

#include <QString>
#include <functional>

namespace varnek::cli {

struct Console;
struct Invocation;

// Speaks the conversation on inputFd (desk to bench) and outputFd (bench to desk), which it
// makes non-blocking while it runs and leaves as they were. Only the conversation's bytes go to
// outputFd; messages go to message. Ends with Done when the desk's input ends or the desk stops
// reading (the adapter, if one is open, is closed first), Usage when the input is not the
// conversation, NoAdapter when the open adapter was lost: outputFd is then closed (held by
// /dev/null), which the desk takes for a pulled plug. SIGPIPE is ignored from then on, so that a
// desk gone away is a failed write rather than the end of the process.
ExitStatus runBridge(int inputFd, int outputFd, const std::function<void(const QString&)>& message);

// `varnek bridge`: runBridge on standard input and output, messages on standard error.
ExitStatus runBridgeCommand(const Invocation& invocation, Console& console);

} // namespace varnek::cli
