// Starts a program as a background job of an interactive shell would run it: in a session of
// its own on a fresh pseudo-terminal, in a process group that is not the terminal's
// foreground group, with the terminal as its standard input. A background job that reads
// its terminal is stopped by the kernel (SIGTTIN), as "Stopped (tty input)" in a shell.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>

namespace varnek::testing {

class TerminalJob {
public:
    TerminalJob() = default;
    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;
    // Kills the job and its session leader.
    ~TerminalJob();

    // Starts the program with XDG_RUNTIME_DIR set to runtimeDirectory and waits for the first
    // line it writes to standard error; returns that line after "listening ", empty otherwise.
    QString start(const QString& program, const QStringList& arguments, const QString& runtimeDirectory);
    // What the operator types at the terminal.
    bool type(const QByteArray& text);
    pid_t pid() const { return job_; }

private:
    int terminal_ = -1; // the pseudo-terminal's controlling side
    pid_t leader_ = -1; // the session leader, whose group is in the foreground
    pid_t job_ = -1;
};

} // namespace varnek::testing
