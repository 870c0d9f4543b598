// Telling a module's change of state once, and the exit status of a command given several
// modules.
#include "cli/ModuleOutcomes.h"

#include "cli/Session.h"

namespace varnek::cli {
namespace {

QString clockTime(const QDateTime& time) {
    return time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace

ModuleOutcomes::ModuleOutcomes(const Session& session, const std::vector<std::uint8_t>& moduleAddresses)
    : session_(session) {
    for (const std::uint8_t moduleAddress : moduleAddresses)
        modules_[moduleAddress];
}

void ModuleOutcomes::answered(std::uint8_t moduleAddress, const QDateTime& time) {
    Module& module = modules_[moduleAddress];
    if (module.lastOutcome && *module.lastOutcome != ExitStatus::Done)
        session_.note(
            QStringLiteral("varnek: %1: module %2 answers again").arg(clockTime(time)).arg(moduleAddress));
    module.lastOutcome = ExitStatus::Done;
    module.everAnswered = true;
}

void ModuleOutcomes::failed(std::uint8_t moduleAddress, const Failure& failure, const QDateTime& time) {
    Module& module = modules_[moduleAddress];
    if (module.lastOutcome != failure.status())
        session_.console.err << QStringLiteral("varnek: %1: %2").arg(clockTime(time), failure.message())
                             << Qt::endl;
    module.lastOutcome = failure.status();
    // A refusal or a short answer is an answer: the module is on the bus.
    if (failure.status() != ExitStatus::NoAnswer) module.everAnswered = true;
    lastFailure_ = failure.status();
}

ExitStatus ModuleOutcomes::status() const {
    for (const auto& [moduleAddress, module] : modules_)
        if (module.lastOutcome && !module.everAnswered) return ExitStatus::NoAnswer;
    return lastFailure_.value_or(ExitStatus::Done);
}

} // namespace varnek::cli
