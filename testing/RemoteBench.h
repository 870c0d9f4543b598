// A "bench" on this machine for the remote adapter's tests: a runtime folder of its own (so that
// its simulators and far ends are not the desk's), and the environment that makes the driver
// reach it through the ssh stand-in (VARNEK_SSH) and a bridge program (VARNEK_REMOTE_COMMAND).
// Its includer defines VARNEK_SSH_STAND_IN_PATH.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QTemporaryDir>
#include <QtGlobal>
#include <functional>
#include <sys/stat.h>

namespace remote_test {

class Bench {
public:
    // bridgeProgram: the program ssh runs on the bench ("varnek" as `varnek bridge` there).
    explicit Bench(const QString& bridgeProgram) {
        ::chmod(folder_.path().toLocal8Bit().constData(), 0700);
        desk_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("VARNEK_SSH", VARNEK_SSH_STAND_IN_PATH);
        qputenv("VARNEK_REMOTE_COMMAND", bridgeProgram.toLocal8Bit());
        qputenv("VARNEK_BENCH_RUNTIME_DIR", folder_.path().toLocal8Bit());
    }
    ~Bench() {
        qunsetenv("VARNEK_SSH");
        qunsetenv("VARNEK_REMOTE_COMMAND");
        qunsetenv("VARNEK_BENCH_RUNTIME_DIR");
        qunsetenv("VARNEK_TEST_BRIDGE_MODE");
    }
    QString Folder() const { return folder_.path(); }
    // Runs `make` as if on the bench: its adapter folder is the bench's (for a far end or a
    // simulator made or started there).
    template <typename Make> auto OnBench(Make make) {
        qputenv("XDG_RUNTIME_DIR", folder_.path().toLocal8Bit());
        auto made = make();
        qputenv("XDG_RUNTIME_DIR", desk_);
        return made;
    }

private:
    QTemporaryDir folder_;
    QByteArray desk_;
};

} // namespace remote_test
