// Reading the command line with Qt's parser.
#include "app/CommandLine.h"

#include "link/driver/remote/RemoteHosts.h"

#include <QCommandLineParser>

// Turns the argument list into a request the caller acts on, without printing or exiting itself.
// The options are declared first, Qt's own included, then the usage text is taken and the
// arguments parsed. Remote hosts from the command line and the environment are merged and checked
// next. The last branch chain picks one outcome: error, help, version, adapter list, or the
// untouched defaults, which open the window.
CommandLineRequest ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Operator tool for the Varnek RS485 I/O module, reached through a USB-RS485 adapter.\n"
                       "Without hardware, start varnek-sim first: the program finds its virtual adapter."));
    // Only the long forms: -v and -h stay free, and -? is not a habit on Linux.
    const QCommandLineOption help(QStringLiteral("help"), QStringLiteral("Show this text and end."));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Show the version and end."));
    const QCommandLineOption listAdapters(
        QStringLiteral("list-adapters"),
        QStringLiteral("Print the adapters the program sees (backend, description, serial number, how it "
                       "would be reached, whether it can be opened; other FTDI devices as not ours) and end. "
                       "Opens no USB adapter."));
    const QCommandLineOption remote(
        QStringLiteral("remote"),
        QStringLiteral(
            "Also look for adapters on <[user@]host>, reached through ssh (the bench runs varnek "
            "bridge); may be given again. VARNEK_REMOTE adds hosts separated by commas, the dialog "
            "\"Entfernte Rechner\" further ones."),
        QStringLiteral("[user@]host"));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listAdapters);
    parser.addOption(remote);
    // Qt's own options (-platform offscreen, -style fusion, ...) are the application's to
    // read; they are accepted here and kept out of the help text.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // These are declared with a value so that the parser consumes the next word too: without that,
    // "offscreen" in "-platform offscreen" would count as a positional argument and be refused
    // below.
    for (const char* name : {"platform", "platformtheme", "plugin", "display", "style", "stylesheet",
                             "geometry", "qwindowgeometry", "qwindowtitle", "qwindowicon", "session"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }

    CommandLineRequest request;
    const QString program = QStringLiteral("varnek-remote");
    // Without an application object the parser does not know the program's name.
    const QString usage = parser.helpText().replace(QStringLiteral("<executable_name>"), program);
    // parse() only reports failure, whereas process() would end the program itself.
    const bool parsed = parser.parse(arguments);
    // A host that ssh could take for an option never reaches it.
    QString hostError;
    if (parsed) {
        QStringList hosts = parser.values(remote);
        for (const std::string& host : varnek::driver::environmentHosts())
            hosts.append(QString::fromStdString(host));
        // Only the first refusal is kept for the message. A refused host still enters the list, so
        // remoteHosts must not be used when exitStatus is 2.
        for (const QString& host : hosts) {
            const std::string refusal = varnek::driver::hostRefusal(host.toStdString());
            if (!refusal.empty() && hostError.isEmpty())
                hostError = QStringLiteral("'%1' is not a host to reach through ssh: %2")
                                .arg(host, QString::fromStdString(refusal));
            // Duplicates are dropped by exact text, first place kept: "bench" and "user@bench"
            // both stay.
            if (!request.remoteHosts.contains(host)) request.remoteHosts.append(host);
        }
    }
    // Errors come before the options that print, so "--help extra" ends with status 2, and so does
    // --help with a refused host in the environment.
    if (!parsed || !parser.positionalArguments().isEmpty() || !hostError.isEmpty()) {
        // first() needs a non-empty list, which holds here: the last case is reached only when the
        // other two causes are ruled out.
        const QString error =
            !parsed ? parser.errorText()
            : !hostError.isEmpty()
                ? hostError
                : QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        request.runWindow = false;
        request.exitStatus = 2;
        request.standardError = program + QStringLiteral(": ") + error + QLatin1Char('\n') + usage;
    } else if (parser.isSet(help)) {
        request.runWindow = false;
        request.standardOutput = usage;
    } else if (parser.isSet(version)) {
        request.runWindow = false;
        // VARNEK_VERSION has to be a string literal, since it is joined to its neighbours at
        // compile time.
        request.standardOutput = program + QStringLiteral(" " VARNEK_VERSION "\n");
    } else if (parser.isSet(listAdapters)) {
        request.runWindow = false;
        // remoteHosts stays filled, as the listing covers those hosts too.
        request.listAdapters = true;
    }
    return request;
}
