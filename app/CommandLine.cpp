// Reading the command line with Qt's parser.
#include "app/CommandLine.h"

#include <QCommandLineParser>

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
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(listAdapters);
    // Qt's own options (-platform offscreen, -style fusion, ...) are the application's to
    // read; they are accepted here and kept out of the help text.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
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
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        const QString error =
            parser.positionalArguments().isEmpty()
                ? parser.errorText()
                : QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first());
        request.runWindow = false;
        request.exitStatus = 2;
        request.standardError = program + QStringLiteral(": ") + error + QLatin1Char('\n') + usage;
    } else if (parser.isSet(help)) {
        request.runWindow = false;
        request.standardOutput = usage;
    } else if (parser.isSet(version)) {
        request.runWindow = false;
        request.standardOutput = program + QStringLiteral(" " VARNEK_VERSION "\n");
    } else if (parser.isSet(listAdapters)) {
        request.runWindow = false;
        request.listAdapters = true;
    }
    return request;
}
