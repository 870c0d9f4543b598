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

struct Connected {
    std::unique_ptr<TForm_Main> form;
    QStringList errorBoxes;
    varnek::ErrorPresenter previous;

    Connected() {
        ResetProtocolState();
        form = std::make_unique<TForm_Main>();
        previous = varnek::SetErrorPresenter(
            [this](const QString&, const QString& text) { errorBoxes.append(text); });
    }
    ~Connected() {
        form.reset();
        varnek::SetErrorPresenter(previous);
        ResetProtocolState();
    }
    // The window's own scan finds and opens the simulated adapter.
    bool WaitForLink() {
        QDeadlineTimer deadline(20000);
        while (!form->FTDIUSB1->Enabled() && !deadline.hasExpired())
            QTest::qWait(10);
        return form->FTDIUSB1->Enabled();
    }
    Ui::TForm_Main& ui() { return *form->ui; }
};

} // namespace fault_test
