// A private in-process simulator for tests.
#include "InProcessSimulator.h"

#include <QFile>

namespace varnek::testing {

using namespace varnek::simulator;

// Owns what a served bus needs: the modules, the bus list that points to them, the trace and the
// server with its thread. Construction only prepares these; start() listens and then launches the
// thread, and stop() ends and joins it, as the destructor does if that is still due.
InProcessSimulator::InProcessSimulator(AdapterServerSettings settings, const ModuleSettings& module)
    : InProcessSimulator(std::move(settings), {ModuleOptions{defaultModuleAddress, module, {}}}) {}

InProcessSimulator::InProcessSimulator(AdapterServerSettings settings,
                                       const std::vector<ModuleOptions>& modules)
    : settings_(std::move(settings)) {
    const auto now = ModuleSimulator::Clock::now();
    for (const ModuleOptions& module : modules) {
        modules_.emplace_back(module.settings, now);
        bus_.push_back({module.address, &modules_.back(), module.faults});
    }
    // Replaces whatever directory the caller's settings named.
    settings_.directory = adapterDirectory().toStdString();
    traceFile_ = std::fopen(directory_.filePath(QStringLiteral("trace.txt")).toLocal8Bit().constData(), "w");
    trace_.emplace(traceFile_);
}

InProcessSimulator::~InProcessSimulator() {
    if (thread_.joinable()) stop();
    // The server was given the trace writer, which was built on this file, so it goes before the
    // file is closed.
    server_.reset();
    if (traceFile_ != nullptr) std::fclose(traceFile_);
}

AdapterServerSettings InProcessSimulator::noTiming() {
    AdapterServerSettings settings;
    settings.pacing = false;
    return settings;
}

QString InProcessSimulator::start() {
    server_.emplace(settings_, bus_, *trace_);
    // Listening happens on the caller's thread, so an error is returned before any thread exists.
    const std::string error = server_->listen();
    if (!error.empty()) return QString::fromStdString(error);
    socketPath_ = QString::fromStdString(server_->socketPath().string());
    thread_ = std::thread([this] {
        reason_ = server_->run();
        finished_.store(true);
    });
    return {};
}

AdapterServer::EndReason InProcessSimulator::stop() {
    // The thread writes reason_ without a lock; join() makes that write visible here. A repeated
    // call skips both steps and returns the same reason.
    if (thread_.joinable()) {
        server_->requestStop();
        thread_.join();
    }
    return reason_;
}

QStringList InProcessSimulator::traceLines() const {
    QFile file(directory_.filePath(QStringLiteral("trace.txt")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace varnek::testing
