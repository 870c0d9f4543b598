// `varnek`: the module from a shell. Qt Core only; no display is needed. Ctrl-C reaches the
// program through a pipe, so that a poll can end after its last whole line and a download can
// tell what it wrote; a second Ctrl-C before the first was taken ends it at once.
#include "cli/ExitStatus.h"
#include "cli/Program.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int interruptPipe[2] = {-1, -1};
// Set by the handler, cleared by the main thread once it took the interrupt.
volatile std::sig_atomic_t interruptPending = 0;

void onInterrupt(int) {
    if (interruptPending != 0) {
        // The first was not taken: the program waits where the pipe is not heard (a full pipe on
        // standard output). It ends as an interrupted program does.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interruptPending = 1;
    const int savedError = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
    errno = savedError;
}

// A standard descriptor closed by the caller (`varnek vars >&-`) is held by /dev/null opened
// for reading: no adapter or file opened later takes its number and receives the output, and
// a write there fails as it would have.
void holdClosedStandardDescriptors() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        if (held >= 0 && held != descriptor) {
            ::dup2(held, descriptor);
            ::close(held);
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    holdClosedStandardDescriptors();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    QCoreApplication application(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    varnek::cli::Console console{out, err, ::isatty(STDOUT_FILENO) == 1, ::isatty(STDERR_FILENO) == 1};
    varnek::cli::Program program(console);

    if (::pipe2(interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("varnek: pipe");
        return 3;
    }
    QSocketNotifier interrupted(interruptPipe[0], QSocketNotifier::Read);
    QObject::connect(&interrupted, &QSocketNotifier::activated, &application, [&program] {
        char byte;
        while (::read(interruptPipe[0], &byte, 1) == 1) {
        }
        interruptPending = 0;
        program.interrupt();
    });
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    int status = program.run(arguments);
    out.flush();
    err.flush();
    // Standard output is closed here, so that a failure to close it (a full disk, a network file
    // system) is told rather than lost at exit.
    const bool closed = std::fflush(stdout) == 0 && ::close(STDOUT_FILENO) == 0;
    if (!closed && status == 0) { // a failure told before has said so already
        std::fprintf(stderr, "varnek: cannot write to standard output: %s\n", std::strerror(errno));
        status = int(varnek::cli::ExitStatus::Usage);
    }
    if (status == int(varnek::cli::ExitStatus::Interrupted)) {
        // Ended by Ctrl-C: the shell that started it learns so and stops its script or loop.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
    }
    return status;
}
