// What every module command of `varnek` works with: the command line as read, where to write,
// the open link, and the checks that turn a reply into a result or a Failure.
#pragma once

#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "cli/ExitStatus.h"
#include "cli/ModuleLink.h"
#include "protocol/Commands.h"

#include <vector>

namespace varnek::cli {

struct Session {
    const Invocation& invocation;
    Console& console;
    ModuleLink& link;
    int timeoutMs;

    // A message on standard error unless --quiet.
    void note(const QString& text) const;

    // Sends the command's frame and returns its reply, checked: the acknowledge first, then as
    // many bytes as the command causes. `what` names the request in the Failure's message.
    std::vector<std::uint8_t> give(const CommandInfo& command, const FrameBody& body,
                                   const QString& what) const;
    // The same, to the module at moduleAddress (one of a list).
    std::vector<std::uint8_t> giveTo(std::uint8_t moduleAddress, const CommandInfo& command,
                                     const FrameBody& body, const QString& what) const;
};

// Throws the Failure that says what came instead of `expected` bytes led by the acknowledge:
// nothing (no answer, with the baud rate the line ran at and what to try), another first byte
// (whenRefused, if given, follows a refusal: what to do about it), or too few bytes. Returns
// normally when it is right.
void checkReply(const std::vector<std::uint8_t>& reply, std::size_t expected, std::uint8_t moduleAddress,
                const QString& what, int timeoutMs, std::uint32_t baudrate, const QString& whenRefused = {});

// The module commands: each reads its arguments from the session's invocation, talks to the
// module through the session's link and returns the exit status.
ExitStatus runSimpleCommand(const Session& session);
ExitStatus runRead(const Session& session);
ExitStatus runVars(const Session& session);
ExitStatus runPoll(const Session& session);
ExitStatus runDownload(const Session& session);
ExitStatus runScan(const Session& session);

} // namespace varnek::cli
