// Starting a program as a background job on a pseudo-terminal.
#include "TerminalJob.h"

#include <QProcessEnvironment>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace varnek::testing {

namespace {

// argv and envp for execve, prepared before fork: the child of a threaded process may only
// make system calls.
struct ExecArguments {
    explicit ExecArguments(const QStringList& texts) {
        for (const QString& text : texts)
            storage.push_back(text.toStdString());
        for (std::string& text : storage)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
    }
    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

} // namespace

TerminalJob::~TerminalJob() {
    if (job_ > 0) ::kill(job_, SIGKILL);
    if (leader_ > 0) {
        ::kill(leader_, SIGKILL);
        ::waitpid(leader_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
}

QString TerminalJob::start(const QString& program, const QStringList& arguments,
                           const QString& runtimeDirectory) {
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) return {};
    const std::string terminalName = ::ptsname(terminal_);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDirectory);
    ExecArguments argv(QStringList(program) + arguments);
    ExecArguments envp(environment.toStringList());
    int errors[2];
    int jobIds[2];
    if (::pipe2(errors, O_CLOEXEC) != 0) return {};
    if (::pipe2(jobIds, O_CLOEXEC) != 0) return {};

    leader_ = ::fork();
    if (leader_ == 0) {
        // The session leader opens the terminal and so makes it its controlling terminal,
        // with its own group in the foreground, as a shell does.
        ::setsid();
        const int terminal = ::open(terminalName.c_str(), O_RDWR);
        if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0) ::_exit(1);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0); // a group of its own: a background job
            ::dup2(terminal, STDIN_FILENO);
            ::dup2(errors[1], STDERR_FILENO);
            ::execve(argv.pointers[0], argv.pointers.data(), envp.pointers.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        [[maybe_unused]] const ssize_t written = ::write(jobIds[1], &job, sizeof job);
        // Holding the session keeps the job's group from being orphaned, so the terminal
        // stops a read instead of failing it.
        while (::waitpid(job, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    ::close(errors[1]);
    ::close(jobIds[1]);
    pid_t job = -1;
    const bool started = leader_ > 0 && ::read(jobIds[0], &job, sizeof job) == ssize_t(sizeof job);
    ::close(jobIds[0]);
    if (started) job_ = job;

    QByteArray line;
    while (started && !line.contains('\n')) {
        pollfd descriptor{errors[0], POLLIN, 0};
        if (::poll(&descriptor, 1, 10000) <= 0) break;
        char buffer[256];
        const ssize_t count = ::read(errors[0], buffer, sizeof buffer);
        if (count <= 0) break;
        line.append(buffer, count);
    }
    ::close(errors[0]);
    const QString text = QString::fromLocal8Bit(line).section(QLatin1Char('\n'), 0, 0);
    return text.startsWith(QStringLiteral("listening ")) ? text.mid(10) : QString();
}

bool TerminalJob::type(const QByteArray& text) {
    return ::write(terminal_, text.constData(), std::size_t(text.size())) == ssize_t(text.size());
}

} // namespace varnek::testing
