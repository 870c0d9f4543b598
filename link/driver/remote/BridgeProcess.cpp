// Starting ssh towards a bridge with posix_spawn (no fork in a program that runs threads), and
// ending and reaping it.
#include "link/driver/remote/BridgeProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

// Runs one child program with its input and output on a socket pair and its error output on a
// pipe, and sees to its end. The constructor leaves either a running child or an error text and no
// process id. ReadErrors drains the pipe and keeps one line, which FirstErrorLine prefers over the
// start error. Close ends the child in growing steps, then reads the pipe a last time; the
// destructor calls it with no grace.
extern char** environ;

namespace varnek::driver {
namespace {

constexpr std::size_t maximumErrorLine = 300;

// Polls every 5 ms, as waitpid has no time limit of its own. The check comes before the deadline
// test, so a limit of 0 still reaps a child that has already exited. An error other than EINTR,
// such as no such child, counts as ended.
bool reapWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        if (reaped == pid || (reaped < 0 && errno != EINTR)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

BridgeProcess::BridgeProcess(const std::vector<std::string>& arguments) {
    int pair[2];
    int errorPipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        startError_ = std::string("no socket pair: ") + std::strerror(errno);
        return;
    }
    if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
        startError_ = std::string("no pipe: ") + std::strerror(errno);
        ::close(pair[0]);
        ::close(pair[1]);
        return;
    }
    conversation_.reset(pair[0]);
    errors_.reset(errorPipe[0]);
    // argv points into these copies, so they must live until the spawn call returns. The arguments
    // must hold at least the program's name.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signals this program ignores or catches start as the defaults in ssh, with none blocked.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT})
        sigaddset(&defaults, signal);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setpgroup(&attributes, 0);
    // The signal and group settings above take effect only through these flags.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    ::close(errorPipe[1]);
    if (spawned != 0) {
        // A failed spawn may leave anything in pid_; -1 keeps Started false and Close from
        // signalling a stranger.
        pid_ = -1;
        startError_ = "cannot start " + arguments.front() + ": " + std::strerror(spawned);
        conversation_.reset();
        errors_.reset();
        return;
    }
    ::fcntl(conversation_.get(), F_SETFL, ::fcntl(conversation_.get(), F_GETFL) | O_NONBLOCK);
    ::fcntl(errors_.get(), F_SETFL, ::fcntl(errors_.get(), F_GETFL) | O_NONBLOCK);
}

BridgeProcess::~BridgeProcess() {
    Close(std::chrono::milliseconds(0));
}

void BridgeProcess::ReadErrors() {
    char chunk[1024];
    while (errors_.valid()) {
        const ssize_t got = ::read(errors_.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return;
        // End of file or a real error closes the pipe, so that Errors() gives -1 and callers stop
        // polling it.
        if (got <= 0) {
            errors_.reset();
            break;
        }
        // Once the line is taken the bytes are dropped, but the outer loop reads on to keep the
        // pipe from filling. Leading line ends are skipped: "\r\nfoo\nbar" keeps "foo".
        for (ssize_t index = 0; index < got && !lineTaken_; ++index) {
            const char character = chunk[index];
            if (character == '\n' || character == '\r') {
                if (!partialLine_.empty()) lineTaken_ = true;
                continue;
            }
            if (partialLine_.size() < maximumErrorLine)
                partialLine_.push_back(static_cast<unsigned char>(character) < ' ' ? ' ' : character);
        }
    }
    if (!errors_.valid() && !partialLine_.empty()) lineTaken_ = true;
}

std::string BridgeProcess::FirstErrorLine() {
    ReadErrors();
    if (!partialLine_.empty()) return partialLine_;
    return startError_;
}

void BridgeProcess::Close(std::chrono::milliseconds grace) {
    conversation_.reset();
    if (pid_ <= 0) return;
    if (!reapWithin(pid_, grace)) {
        ::kill(pid_, SIGTERM);
        if (!reapWithin(pid_, std::chrono::milliseconds(500))) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this wait has no limit.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    // Makes a second Close harmless: the reaped id may by now belong to another process.
    pid_ = -1;
    ReadErrors();
}

} // namespace varnek::driver
