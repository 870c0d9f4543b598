// Shared by the fault suite's simulator tests: the window that finds its adapter by its own
// scan, the stress scale, and this process's descriptors, threads and resident memory.
#pragma once

#include "tst_protocol_fixture.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cmath>

namespace fault_test {

// VARNEK_STRESS_SCALE (default 1) cuts repetitions and durations under the sanitizers.
inline int Scaled(int count) {
    bool ok = false;
    const double scale = qEnvironmentVariable("VARNEK_STRESS_SCALE").toDouble(&ok);
    return std::max(1, int(std::lround(count * (ok && scale > 0 ? scale : 1.0))));
}

inline int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

inline int Threads() {
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Resident memory in KiB, from /proc.
inline qint64 ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The window over the program's own driver, which finds the simulators' virtual adapters.
struct Connected : window_test::Window {
    Connected() : window_test::Window(window_test::Driver::Program) {}
};

} // namespace fault_test
