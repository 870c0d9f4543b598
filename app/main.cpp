// Start-up of Varnek Remote Control: the command line, the application with its title, the
// main window, the message loop until the window closes; or, with --list-adapters, the device list.
#include "app/CommandLine.h"
#include "link/driver/DriverLog.h"
#include "link/driver/remote/RemoteBackend.h"
#include "link/driver/remote/RemoteHosts.h"
#include "module/AdapterReport.h"
#include "window/ApplicationName.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>

// Start-up milestones, silent by default; the start-up benchmark turns them on to time the start.
Q_LOGGING_CATEGORY(lcStartUp, "varnek.startup", QtWarningMsg)

namespace {

constexpr int kNoDisplayStatus = 1;
constexpr char kNoDisplayMessage[] =
    "varnek-remote: no display found: the window needs a graphical session (DISPLAY or WAYLAND_DISPLAY, "
    "or -platform offscreen). varnek, the command-line program, works without one.\n";

// Qt's platform plugin ends the program with a fatal message (and an abort) when it cannot
// reach a display; while the application starts, that message is this program's own instead.
QtMessageHandler previousHandler = nullptr;
void StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg || !message.contains(QLatin1String("platform plugin"))) {
        if (previousHandler != nullptr)
            previousHandler(type, context, message);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
        return;
    }
    std::fputs(kNoDisplayMessage, stderr);
    std::_Exit(kNoDisplayStatus);
}

// Whether Qt would find no display to start on: none named and no platform chosen.
bool NoDisplayNamed(const QStringList& arguments) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name)) return false;
    for (const QString& argument : arguments)
        if (argument.startsWith(QLatin1String("-platform")) ||
            argument.startsWith(QLatin1String("--platform")))
            return false;
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    // Read before the application exists: printing help needs no display.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLineRequest request = ParseCommandLine(arguments);
    // The window says nothing of adapters it cannot open; what the user can mend (no permission
    // for our adapter) goes to standard error, once per cause.
    varnek::driver::installRefusalReporter(
        [](const std::string& message) { std::fprintf(stderr, "varnek-remote: %s\n", message.c_str()); });
    // The device list as the program sees it, without a window (nor a display); the benches'
    // lists are awaited first, as varnek list awaits them.
    if (request.listAdapters) {
        if (request.remoteHosts.isEmpty()) return varnek::WriteAdapterReport(std::cout);
        varnek::driver::RemoteBackend& backend = varnek::driver::ProgramRemoteBackend();
        std::vector<std::string> hosts;
        for (const QString& host : request.remoteHosts)
            hosts.push_back(host.toStdString());
        backend.SetHosts(hosts);
        backend.WaitForHosts(std::chrono::steady_clock::now() +
                             std::chrono::seconds(varnek::driver::sshConnectTimeoutSeconds + 2));
        const int status = varnek::WriteAdapterReport(std::cout);
        const std::vector<varnek::driver::HostReport> problems = backend.Problems();
        std::cout.flush();
        for (const varnek::driver::HostReport& report : problems)
            std::fprintf(stderr, "varnek-remote: remote host %s: %s\n", report.host.c_str(),
                         report.problem == "no answer yet" ? "no answer in time" : report.problem.c_str());
        backend.SetHosts({});
        return problems.empty() || status != 0 ? status : 3;
    }
    if (!request.runWindow) {
        std::fputs(request.standardOutput.toLocal8Bit().constData(), stdout);
        std::fputs(request.standardError.toLocal8Bit().constData(), stderr);
        return request.exitStatus;
    }

    if (NoDisplayNamed(arguments)) {
        std::fputs(kNoDisplayMessage, stderr);
        return kNoDisplayStatus;
    }
    previousHandler = qInstallMessageHandler(StartUpMessages);
    QApplication application(argc, argv);
    qInstallMessageHandler(previousHandler);
    varnek::NameApplication();
    // Ties the window to its desktop entry (icon and name in the task bar under Wayland).
    QGuiApplication::setDesktopFileName(QStringLiteral("de.varnek.remotecontrol"));
    // An exception escaping the link's events ends up in the same error box as the handlers'.
    SetLinkExceptionHandler([](const std::exception& error, TFTDIUSB*) { varnek::HandleException(error); });
    TForm_Main Form_Main;
    Form_Main.SetCommandLineRemoteHosts(request.remoteHosts);
    QApplication::setWindowIcon(Form_Main.windowIcon());
    Form_Main.show();
    // Runs once the message loop has taken the events of the first show.
    QTimer::singleShot(0, &Form_Main, [] { qCInfo(lcStartUp, "window shown"); });
    // Closing the window, the last one, ends the loop.
    return QApplication::exec();
}
