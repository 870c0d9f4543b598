// Running one `varnek` command: help and version, or the command the table names, over a link
// opened for it when it speaks to the module; failures become a message on standard error and
// the exit status.
#include "cli/Program.h"

#include "cli/AdapterList.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/ModuleLink.h"
#include "cli/RemoteHostSetup.h"
#include "cli/Session.h"
#include "module/LineTiming.h"

#include <QFileDevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>

namespace varnek::cli {
namespace {

void checkCommandOptions(const Invocation& invocation, const CommandRow& command) {
    for (const QString& option : invocation.optionsGiven) {
        bool accepted = false;
        for (const char* name : command.options)
            accepted = accepted || option == QLatin1String(name);
        if (!accepted)
            throw Failure(
                ExitStatus::Usage,
                QStringLiteral("%1 does not apply to %2").arg(option, QString::fromLatin1(command.name)));
    }
}

// --json is looked for before the command line is read, so that a command line that cannot be
// read is told as JSON too.
bool asksForJson(const QStringList& arguments) {
    for (qsizetype index = 1; index < arguments.size() && arguments[index] != QLatin1String("--"); ++index)
        if (arguments[index] == QLatin1String("--json")) return true;
    return false;
}

} // namespace

void checkOutput(QTextStream& out) {
    out.flush();
    if (out.status() == QTextStream::Ok) return;
    const auto* file = qobject_cast<const QFileDevice*>(out.device());
    throw Failure(ExitStatus::Usage,
                  QStringLiteral("cannot write to standard output%1; what it shows is incomplete")
                      .arg(file != nullptr ? QStringLiteral(" (%1)").arg(file->errorString()) : QString()));
}

int Program::run(const QStringList& arguments) {
    json_ = asksForJson(arguments);
    try {
        const int status = runCommand(arguments);
        checkOutput(console_.out);
        return status;
    } catch (const Failure& failure) {
        console_.out.flush();
        console_.err << QStringLiteral("varnek: %1").arg(failure.message()) << Qt::endl;
        if (failure.status() == ExitStatus::Usage && command_ == nullptr)
            console_.err << QStringLiteral("Try 'varnek --help'.") << Qt::endl;
        if (json_) {
            // One object for the script: the status, the message and what is known.
            QJsonObject object = failure.json();
            if (command_ != nullptr) object.insert(QStringLiteral("command"), QLatin1String(command_->name));
            if (address_ && !object.contains(QLatin1String("address")))
                object.insert(QStringLiteral("address"), *address_);
            console_.out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
            console_.out.flush();
        }
        return int(failure.status());
    }
}

void Program::interrupt() {
    interrupted_ = true;
    // A poll ends after its last whole line, a download tells what it wrote, a read into a file
    // takes its unfinished new file away.
    if (command_ != nullptr && command_->endsWithReport) {
        if (link_ != nullptr) link_->interrupt();
        return;
    }
    // Any other command ends as an interrupted program does.
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
}

int Program::runCommand(const QStringList& arguments) {
    const Invocation invocation = parseCommandLine(arguments);
    if (invocation.version) {
        console_.out << QStringLiteral("varnek %1\n").arg(QStringLiteral(VARNEK_VERSION));
        return 0;
    }
    // `varnek COMMAND --help` is `varnek help COMMAND`, whatever else the command line holds.
    if (invocation.help && invocation.command != QLatin1String("help")) {
        console_.out << (invocation.command.isEmpty() ? programHelp()
                                                      : commandHelpText(findCommand(invocation.command)));
        return 0;
    }
    if (invocation.command.isEmpty()) throw Failure(ExitStatus::Usage, QStringLiteral("no command given"));
    command_ = &findCommand(invocation.command);
    checkCommandOptions(invocation, *command_);
    if (invocation.moduleAddresses.size() > 1 && command_->runOnModule != nullptr && !command_->addressList)
        throw Failure(ExitStatus::Usage,
                      QStringLiteral("%1 talks to one module: give -a a single address (only %2 take a list)")
                          .arg(QLatin1String(command_->name), commandsTakingAddressLists()));
    // The benches' lists are fetched before a command looks at the adapters; other commands
    // (help, and the bridge that runs on a bench) reach no host.
    QStringList remoteProblems;
    if (command_->runAlone == runList || command_->runOnModule != nullptr)
        remoteProblems = reachRemoteHosts(remoteHosts(invocation));
    if (command_->runAlone != nullptr) {
        const ExitStatus status = command_->runAlone(invocation, console_);
        if (remoteProblems.isEmpty()) return int(status);
        // The list lacks the adapters of a host that could not be reached.
        console_.out.flush();
        for (const QString& problem : remoteProblems)
            console_.err << QStringLiteral("varnek: ") << problem << Qt::endl;
        return int(status == ExitStatus::Done ? ExitStatus::NoAdapter : status);
    }
    // The adapter named is on a host that cannot be reached: that host's problem is the reason.
    const QString wantedHost = remoteHostOf(invocation.adapterSerial);
    for (const QString& problem : remoteProblems) {
        if (!wantedHost.isEmpty() && problem.startsWith(QStringLiteral("remote host %1: ").arg(wantedHost)))
            throw Failure(ExitStatus::NoAdapter, problem);
        if (!invocation.quiet) console_.err << QStringLiteral("varnek: ") << problem << Qt::endl;
    }

    // A failure of a command given a list is not one module's: the lines it writes name theirs.
    if (invocation.moduleAddresses.size() == 1) address_ = invocation.moduleAddress;
    ModuleLink link({invocation.adapterSerial, invocation.at89lp4052},
                    [this, &invocation](const QString& text) {
                        if (!invocation.quiet) console_.err << QStringLiteral("varnek: ") << text << Qt::endl;
                    });
    link_ = &link;
    struct Forget {
        ModuleLink*& link;
        ~Forget() { link = nullptr; }
    } forget{link_};
    if (interrupted_) link.interrupt();
    const int defaultTimeoutMs = command_->timeoutFromLine
                                     ? snapshotWaitMs(moduleBaudrate(invocation.at89lp4052))
                                     : command_->defaultTimeoutMs;
    const Session session{invocation, console_, link, invocation.timeoutMs.value_or(defaultTimeoutMs)};
    const ExitStatus status = command_->runOnModule(session);
    console_.out.flush();
    link.close();
    return int(status);
}

} // namespace varnek::cli
