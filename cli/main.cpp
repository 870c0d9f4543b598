// `varnek`: the module from a shell. Qt Core only; no display is needed. Ctrl-C reaches the
// program through a pipe, so that a poll can end after its last whole line.
#include "cli/Program.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

int interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(interruptPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char* argv[]) {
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
        program.interrupt();
    });
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);

    const int status = program.run(arguments);
    out.flush();
    err.flush();
    return status;
}
