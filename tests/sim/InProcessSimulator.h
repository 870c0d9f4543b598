// Runs the simulator's adapter server on a thread of the test, in an adapter directory and
// with a trace file of its own, so every test has a private bus.
#pragma once

#include "sim/AdapterServer.h"
#include "sim/ModuleSimulator.h"
#include "sim/SimulatorOptions.h"
#include "sim/TraceWriter.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <deque>
#include <optional>
#include <thread>

namespace varnek::testing {

class InProcessSimulator {
public:
    // Replies go out at once unless the settings ask for pacing: tests check bytes, not time.
    // One module at the default address, answering without faults.
    explicit InProcessSimulator(simulator::AdapterServerSettings settings = noTiming(),
                                const simulator::ModuleSettings& module = {});
    // A module at each of the addresses given, as varnek-sim's command line sets them up.
    InProcessSimulator(simulator::AdapterServerSettings settings,
                       const std::vector<simulator::ModuleOptions>& modules);
    ~InProcessSimulator();

    static simulator::AdapterServerSettings noTiming();

    // Claims the socket and starts serving; returns the listen error, empty on success.
    QString start();
    // Asks the server to end and waits for it; returns why it ended.
    simulator::AdapterServer::EndReason stop();
    // True once the server has ended by itself (an unplug).
    bool finished() const { return finished_.load(); }

    QString socketPath() const { return socketPath_; }
    QString adapterDirectory() const { return directory_.filePath(QStringLiteral("varnek-rs485")); }
    QString runtimeDirectory() const { return directory_.path(); }
    QStringList traceLines() const;
    // Only while the server is not running: the first module given.
    simulator::ModuleSimulator& module() { return modules_.front(); }

private:
    QTemporaryDir directory_;
    simulator::AdapterServerSettings settings_;
    std::deque<simulator::ModuleSimulator> modules_; // a deque, so that the bus keeps them in place
    std::vector<simulator::BusModule> bus_;
    std::FILE* traceFile_ = nullptr;
    std::optional<simulator::TraceWriter> trace_;
    std::optional<simulator::AdapterServer> server_;
    std::thread thread_;
    std::atomic<bool> finished_{false};
    simulator::AdapterServer::EndReason reason_ = simulator::AdapterServer::EndReason::Stopped;
    QString socketPath_;
};

} // namespace varnek::testing
