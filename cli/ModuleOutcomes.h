// What became of each module's snapshot requests in `vars` and `poll`, which may ask several
// modules in turn: a module that stops answering, or answers again, is told once on standard
// error (not at every request), and the exit status says whether some module never answered.
#pragma once

#include "cli/ExitStatus.h"

#include <QDateTime>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace varnek::cli {

struct Session;

class ModuleOutcomes {
public:
    ModuleOutcomes(const Session& session, const std::vector<std::uint8_t>& moduleAddresses);

    // The module at moduleAddress answered with a whole snapshot at `time`.
    void answered(std::uint8_t moduleAddress, const QDateTime& time);
    // Its request failed; the message goes to standard error when the module answered before
    // (or was not asked yet), or failed otherwise the last time.
    void failed(std::uint8_t moduleAddress, const Failure& failure, const QDateTime& time);

    // 0 when every request was answered; 4 (no answer) when some module never answered at all,
    // so that a script learns of a module missing from the bus however the others fared;
    // otherwise the status of the last failure.
    ExitStatus status() const;

private:
    struct Module {
        std::optional<ExitStatus> lastOutcome; // none before its first request
        bool everAnswered = false;             // sent any byte at all
    };

    const Session& session_;
    std::map<std::uint8_t, Module> modules_;
    std::optional<ExitStatus> lastFailure_;
};

} // namespace varnek::cli
