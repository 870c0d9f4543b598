// Figures of the program as the operator starts it: the time from starting varnek-remote
// (offscreen) to its first shown window, and its resident memory then and two seconds later,
// when its scan has opened the simulator's adapter; beside it, as the baseline, the time the
// same program takes to start, print its version and end, which loads it without a window.
#include "testing/SimulatorProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Resident memory of a process in KiB, from the kernel's account of it.
double ResidentKiB(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

// One run of the program, its error output read through a pipe, ended with SIGTERM.
class Program {
public:
    explicit Program(const char* argument = nullptr) {
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
        // What it prints (its version) is not the benchmark's output.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>(VARNEK_REMOTE_PATH), const_cast<char*>(argument), nullptr};
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(errors[1]);
        errors_ = errors[0];
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (errors_ >= 0) ::close(errors_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t Process() const { return pid_; }

    // Waits for the program to end by itself; false if it has not after 20 s.
    bool WaitForEnd() {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 20000) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            ::usleep(200);
        }
        return false;
    }

    // Reads the error output until the line is there; false if the program ended or 20 s passed.
    bool WaitFor(const QByteArray& line) {
        QElapsedTimer waited;
        waited.start();
        while (pid_ > 0 && waited.elapsed() < 20000) {
            pollfd readable{errors_, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t got = ::read(errors_, buffer, sizeof(buffer));
            if (got <= 0) return false;
            text_.append(buffer, got);
            if (text_.contains(line)) return true;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int errors_ = -1;
    QByteArray text_;
};

void StartUpToShownWindow(benchmark::State& state) {
    protocol_test::Simulator simulator({"--no-timing"});
    if (!simulator.Ready()) {
        state.SkipWithError("no simulator");
        return;
    }
    std::vector<double> millis;
    double residentShown = 0;
    double residentConnected = 0;
    for (auto _ : state) {
        QElapsedTimer started;
        started.start();
        Program program;
        if (!program.WaitFor("window shown")) {
            state.SkipWithError("the program showed no window");
            return;
        }
        const double seconds = double(started.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        millis.push_back(seconds * 1e3);
        residentShown = ResidentKiB(program.Process());
        // The adapter scan runs once a second: by then the simulator's adapter is open.
        state.PauseTiming();
        ::usleep(2000 * 1000);
        residentConnected = ResidentKiB(program.Process());
        state.ResumeTiming();
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
    state.counters["rss_shown_kib"] = residentShown;
    state.counters["rss_connected_kib"] = residentConnected;
}

void StartUpToVersion(benchmark::State& state) {
    std::vector<double> millis;
    for (auto _ : state) {
        QElapsedTimer started;
        started.start();
        Program program("--version");
        if (!program.WaitForEnd()) {
            state.SkipWithError("the program did not end");
            return;
        }
        const double seconds = double(started.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        millis.push_back(seconds * 1e3);
    }
    std::sort(millis.begin(), millis.end());
    state.counters["median_ms"] = millis[millis.size() / 2];
}

} // namespace

BENCHMARK(StartUpToVersion)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(StartUpToShownWindow)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // The program and the simulator share an adapter directory of their own; the program
    // runs offscreen and says when its window is shown.
    QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "varnek.startup.info=true");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
