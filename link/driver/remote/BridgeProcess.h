// One ssh started towards a bench's bridge: its standard input and output are one end of a
// socket pair (the conversation), its standard error a pipe whose first line is kept for the
// user. The process is always reaped: closing ends the conversation, lets ssh end by itself for
// a short while, then ends it with a signal.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnek::driver {

class BridgeProcess {
public:
    // Starts the program of the argument vector (looked up in PATH), in a process group of its
    // own so that the terminal's Ctrl-C reaches this program and not ssh; invalid when that fails.
    explicit BridgeProcess(const std::vector<std::string>& arguments);
    ~BridgeProcess();
    BridgeProcess(const BridgeProcess&) = delete;
    BridgeProcess& operator=(const BridgeProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // Our end of the conversation: non-blocking, close-on-exec.
    int Conversation() const { return conversation_.get(); }
    virtualbus::FileDescriptor TakeConversation() { return std::move(conversation_); }
    // ssh's standard error: non-blocking, close-on-exec; -1 once at its end.
    int Errors() const { return errors_.get(); }

    // Reads what ssh wrote to standard error so far, keeping the first non-empty line (at most
    // 300 bytes); the rest is read and dropped. Never waits.
    void ReadErrors();
    // ssh's first error line; when it wrote none, why it could not be started (or nothing).
    std::string FirstErrorLine();

    // Closes our end of the conversation, waits up to `grace` for the process to end, then
    // ends it (SIGTERM, and SIGKILL after a further short while) and reaps it.
    void Close(std::chrono::milliseconds grace);

private:
    pid_t pid_ = -1;
    std::string startError_;
    virtualbus::FileDescriptor conversation_;
    virtualbus::FileDescriptor errors_;
    std::string firstLine_;
    std::string partialLine_; // the first line while it is not whole yet
    bool lineTaken_ = false;  // the first non-empty line is whole
};

} // namespace varnek::driver
