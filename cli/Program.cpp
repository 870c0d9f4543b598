// Running one `varnek` command: help and version, the adapter list, or a module command over
// a link opened for it; failures become a message on standard error and the exit status.
#include "cli/Program.h"

#include "app/AdapterReport.h"
#include "cli/AdapterList.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/ModuleLink.h"
#include "cli/Session.h"
#include "link/driver/Backend.h"
#include "link/driver/UsbSerialDevices.h"

#include <QFileDevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <sstream>

namespace varnek::cli {
namespace {

// A scan waits only briefly at each address: a module answers within a few milliseconds.
constexpr int kScanTimeoutMs = 50;
constexpr int kTimeoutMs = 1000;

void checkCommandOptions(const Invocation& invocation, const CommandHelp& command) {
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
        if (failure.status() == ExitStatus::Usage && command_.isEmpty())
            console_.err << QStringLiteral("Try 'varnek --help'.") << Qt::endl;
        if (json_) {
            // One object for the script: the status, the message and what is known.
            QJsonObject object = failure.details();
            object.insert(QStringLiteral("status"), int(failure.status()));
            object.insert(QStringLiteral("error"), failure.message());
            if (!command_.isEmpty()) object.insert(QStringLiteral("command"), command_);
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
    if (command_ == QLatin1String("poll") || command_ == QLatin1String("download") ||
        command_ == QLatin1String("read")) {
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
    if (invocation.command == QLatin1String("help") || (invocation.help && !invocation.command.isEmpty())) {
        const QString name =
            invocation.command == QLatin1String("help") ? invocation.arguments.value(0) : invocation.command;
        if (name.isEmpty()) {
            console_.out << programHelp();
            return 0;
        }
        const CommandHelp* help = findCommandHelp(name);
        if (help == nullptr) throw Failure(ExitStatus::Usage, QStringLiteral("unknown command %1").arg(name));
        console_.out << commandHelpText(*help);
        return 0;
    }
    if (invocation.help) {
        console_.out << programHelp();
        return 0;
    }
    if (invocation.command.isEmpty()) throw Failure(ExitStatus::Usage, QStringLiteral("no command given"));
    const CommandHelp* command = findCommandHelp(invocation.command);
    if (command == nullptr)
        throw Failure(ExitStatus::Usage, QStringLiteral("unknown command %1").arg(invocation.command));
    command_ = invocation.command;
    checkCommandOptions(invocation, *command);
    if (command_ != QLatin1String("list")) address_ = invocation.address;

    if (command_ == QLatin1String("list")) {
        if (!invocation.arguments.isEmpty())
            throw Failure(ExitStatus::Usage, QStringLiteral("list takes no arguments"));
        if (invocation.serials) {
            // What --adapter accepts: our adapters, listed without opening any.
            for (driver::AdapterBackend* backend : driver::InstalledBackends())
                for (const driver::ListedAdapter& adapter : backend->List())
                    if (adapter.description == driver::kOurProduct && !adapter.serial.empty())
                        console_.out << QString::fromStdString(adapter.serial) << '\n';
            return 0;
        }
        if (invocation.json) {
            console_.out << QJsonDocument(adapterListJson()).toJson(QJsonDocument::Compact) << '\n';
            return 0;
        }
        std::ostringstream report;
        const int status = WriteAdapterReport(report);
        console_.out << QString::fromStdString(report.str());
        return status;
    }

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
    const int defaultTimeout = command_ == QLatin1String("scan") ? kScanTimeoutMs : kTimeoutMs;
    const Session session{invocation, console_, link, invocation.timeoutMs.value_or(defaultTimeout)};
    ExitStatus status;
    if (findSimpleCommand(command_) != nullptr)
        status = runSimpleCommand(session);
    else if (command_ == QLatin1String("read"))
        status = runRead(session);
    else if (command_ == QLatin1String("vars"))
        status = runVars(session);
    else if (command_ == QLatin1String("poll"))
        status = runPoll(session);
    else if (command_ == QLatin1String("download"))
        status = runDownload(session);
    else
        status = runScan(session);
    console_.out.flush();
    link.close();
    return int(status);
}

} // namespace varnek::cli
