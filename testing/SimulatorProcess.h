// The module simulator as a separate process for end-to-end tests and benchmarks, the one way
// they start it: started with its options, ready once it reports where it listens, ended by
// closing its input (so that it writes its memory dump) or by a signal (an unplug), and its
// bus trace read back as text.
// Started with posix_spawn rather than QProcess: the thread sanitizer does not support
// fork() in a process that already runs threads (the link's), and spawning needs none.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace protocol_test {

class Simulator {
public:
    explicit Simulator(const QStringList& arguments) {
        std::vector<std::string> words{VARNEK_SIM_PATH};
        for (const QString& argument : arguments)
            words.push_back(argument.toStdString());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        int input[2], errors[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(errors[1]);
        input_ = input[1];
        errors_ = errors[0];
        if (spawned != 0) {
            pid_ = -1;
            return;
        }
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired()) {
            pollfd readable{errors_, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::read(errors_, buffer, sizeof(buffer));
            if (got <= 0) break; // ended before it was ready
            text_.append(buffer, got);
            if (text_.contains("listening ")) {
                ready_ = true;
                break;
            }
        }
    }
    ~Simulator() {
        Stop();
        if (errors_ >= 0) ::close(errors_);
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Ready() const { return ready_; }
    QByteArray Errors() const { return text_; }

    // Ends the simulator as pulling the plug would (a termination signal): its adapter goes away.
    void Unplug() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        Stop();
    }

    // Ends the simulator as an operator would (end of its input); it then writes its dump.
    void Stop() {
        if (input_ >= 0) {
            ::close(input_);
            input_ = -1;
        }
        if (pid_ <= 0) return;
        QDeadlineTimer deadline(10000);
        while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, nullptr, 0);
                break;
            }
            QThread::msleep(10);
        }
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int errors_ = -1;
    QByteArray text_;
    bool ready_ = false;
};

// The host's characters of a trace file as "01M 00 08 00 08" (M: ninth bit 1).
inline QString HostCharacters(const QString& traceFile) {
    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList characters;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("> ")) continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3) continue;
        characters.append(QString::fromLatin1(fields[1]) +
                          (fields[2] == "M" ? QStringLiteral("M") : QString()));
    }
    return characters.join(QLatin1Char(' '));
}

} // namespace protocol_test
