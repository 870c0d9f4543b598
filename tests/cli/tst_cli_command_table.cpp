// The command table of `varnek` against what is installed beside the program: the bash
// completion offers exactly the table's commands and options, the manual page and the guide
// describe exactly them and name the commands that take a list of addresses, and the table
// agrees with itself (each synopsis names the options its command takes). Dispatch by the table: a name it
// lacks is a usage error that points to the help.
#include "cli/CommandLine.h"
#include "cli/CommandTable.h"
#include "cli/ExitStatus.h"
#include "cli/Session.h"
#include "tst_cli_support.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

using Names = QSet<QString>;

QString readText(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(path));
    return QString::fromUtf8(file.readAll());
}

// The text from the line that holds `start` up to the first `end` after it.
QString block(const QString& text, const QString& start, const QString& end) {
    const qsizetype from = text.indexOf(start);
    if (from < 0) return {};
    const qsizetype to = text.indexOf(end, from + start.size());
    return text.mid(from, to < 0 ? -1 : to - from);
}

Names wordsOf(const QString& text) {
    const QStringList list = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return Names(list.begin(), list.end());
}

// An option by its long name and, where it has one, its short name.
Names bothNames(const QString& longName) {
    Names names{longName};
    const varnek::cli::OptionRow* option = varnek::cli::findOption(longName);
    if (option != nullptr && *option->shortName != '\0') names.insert(QLatin1String(option->shortName));
    return names;
}

// The options a text names ("-o", "--start-address"), as the long names of the table's options;
// names the table does not know are kept as written.
Names optionsNamedIn(const QString& text) {
    static const QRegularExpression optionPattern(QStringLiteral("(?<![\\w-])(--?[a-z][a-z0-9-]*)"));
    Names names;
    for (const QRegularExpressionMatch& match : optionPattern.globalMatch(text)) {
        const varnek::cli::OptionRow* option = varnek::cli::findOption(match.captured(1));
        names.insert(option != nullptr ? QLatin1String(option->name) : match.captured(1));
    }
    return names;
}

// Reports what one side lacks and what it has beyond the other.
void compareNames(QStringList& problems, const QString& where, const Names& expected, const Names& found) {
    QStringList missing = (expected - found).values();
    QStringList extra = (found - expected).values();
    missing.sort();
    extra.sort();
    if (!missing.isEmpty())
        problems << QStringLiteral("%1 lacks %2").arg(where, missing.join(QLatin1Char(' ')));
    if (!extra.isEmpty())
        problems
            << QStringLiteral("%1 has %2, which the table does not").arg(where, extra.join(QLatin1Char(' ')));
}

Names commandNames() {
    Names names;
    for (const varnek::cli::CommandRow& command : varnek::cli::commandTable())
        names.insert(QLatin1String(command.name));
    return names;
}

const varnek::cli::CommandRow* rowNamed(const QString& name) {
    for (const varnek::cli::CommandRow& command : varnek::cli::commandTable())
        if (name == QLatin1String(command.name)) return &command;
    return nullptr;
}

// The options a command takes, by their long names.
Names acceptedOptions(const varnek::cli::CommandRow& command) {
    Names names;
    for (const char* option : command.options)
        names.insert(QLatin1String(option));
    return names;
}

// A command as a document shows it, "read addr [count] [-o file]": a command of the table, shown
// once and with its synopsis (in any case). Returns the options it takes.
Names checkUsage(QStringList& problems, const QString& usage, Names& shown) {
    const QString name = usage.section(QLatin1Char(' '), 0, 0);
    if (shown.contains(name)) problems << QStringLiteral("%1 is shown twice").arg(name);
    shown.insert(name);
    const varnek::cli::CommandRow* command = rowNamed(name);
    if (command == nullptr) return {};
    const QString synopsis =
        QStringLiteral("%1 %2").arg(QLatin1String(command->name), QLatin1String(command->synopsis)).trimmed();
    if (usage.compare(synopsis, Qt::CaseInsensitive) != 0)
        problems << QStringLiteral("%1 is shown as \"%2\", the table says \"%3\"").arg(name, usage, synopsis);
    return acceptedOptions(*command);
}

// The options a command takes by both names.
Names commandOptions(const varnek::cli::CommandRow& command) {
    Names names;
    for (const char* option : command.options)
        names += bothNames(QLatin1String(option));
    return names;
}

// The commands whose -a takes a list of addresses.
Names commandsTakingLists() {
    Names names;
    for (const varnek::cli::CommandRow& command : varnek::cli::commandTable())
        if (command.addressList) names.insert(QLatin1String(command.name));
    return names;
}

// The program's own options and those that take a value, by both names.
Names globalOptions() {
    Names names;
    for (const varnek::cli::OptionRow& option : varnek::cli::optionTable())
        if (!varnek::cli::isCommandOption(QLatin1String(option.name)))
            names += bothNames(QLatin1String(option.name));
    return names;
}
Names optionsWithAValue() {
    Names names;
    for (const varnek::cli::OptionRow& option : varnek::cli::optionTable())
        if (*option.valueName != '\0') names += bothNames(QLatin1String(option.name));
    return names;
}

// The case patterns in a piece of shell ("-a | --address)", "read)"), each split at "|".
Names casePatterns(const QString& shell) {
    static const QRegularExpression patternLine(QStringLiteral("^\\s*([^\\s(][^()\\n]*)\\)"),
                                                QRegularExpression::MultilineOption);
    Names patterns;
    for (const QRegularExpressionMatch& match : patternLine.globalMatch(shell))
        for (const QString& pattern : match.captured(1).split(QLatin1Char('|')))
            patterns.insert(pattern.trimmed());
    return patterns;
}

// A line of roff text with its escapes taken out: "\-" as "-", font changes dropped.
QString plainRoff(QString text) {
    text.replace(QLatin1String("\\-"), QLatin1String("-"));
    text.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
    return text;
}

// What a roff font line shows: `.BI read " addr"` is "read addr". The alternating macros
// (.BR, .BI, .IR ...) join their arguments without a blank, .B and .I with one.
QString renderFontLine(const QString& line) {
    static const QRegularExpression argumentPattern(QStringLiteral("\"([^\"]*)\"|(\\S+)"));
    const qsizetype blank = line.indexOf(QLatin1Char(' '));
    const QString macro = line.left(blank);
    QStringList arguments;
    for (const QRegularExpressionMatch& match : argumentPattern.globalMatch(line.mid(blank + 1)))
        arguments << (match.hasCaptured(1) ? match.captured(1) : match.captured(2));
    const bool alternating = macro.size() == 3;
    return plainRoff(arguments.join(alternating ? QString() : QStringLiteral(" "))).simplified();
}

// The tagged paragraphs of a manual page's section: for each, its tag line and its text.
struct Paragraph {
    QString tag;
    QString text;
};
QList<Paragraph> paragraphs(const QString& page, const QString& section) {
    const QString body =
        block(page, QStringLiteral(".SH ") + section + QLatin1Char('\n'), QStringLiteral("\n.SH "));
    QList<Paragraph> result;
    const QStringList lines = body.split(QLatin1Char('\n'));
    for (qsizetype index = 0; index < lines.size(); ++index) {
        if (lines[index] == QLatin1String(".TP") && index + 1 < lines.size()) {
            result.append({lines[++index], {}});
        } else if (!result.isEmpty()) {
            result.last().text += plainRoff(lines[index]) + QLatin1Char('\n');
        }
    }
    return result;
}

} // namespace

class CliCommandTableTest : public QObject {
    Q_OBJECT
private slots:
    void completionOffersTheTable() {
        const QString completion = readText(QStringLiteral(VARNEK_COMPLETION_PATH));
        QStringList problems;

        static const QRegularExpression commandsList(QStringLiteral("local commands=\"([^\"]*)\""));
        compareNames(problems, QStringLiteral("the list of commands"), commandNames(),
                     wordsOf(commandsList.match(completion).captured(1)));
        static const QRegularExpression globalList(QStringLiteral("local global=\"([^\"]*)\""));
        compareNames(problems, QStringLiteral("the program's options"), globalOptions(),
                     wordsOf(globalList.match(completion).captured(1)));

        // After an option that takes a value comes its value, never a command or an option.
        compareNames(
            problems, QStringLiteral("the options whose value is completed"), optionsWithAValue(),
            casePatterns(block(completion, QStringLiteral("case $prev in"), QStringLiteral("esac"))));
        Names skipped =
            casePatterns(block(completion, QStringLiteral("for ((i = 1"), QStringLiteral("done")));
        skipped.remove(QStringLiteral("-*"));
        skipped.remove(QStringLiteral("*"));
        compareNames(problems,
                     QStringLiteral("the options skipped with their value when the command is sought"),
                     optionsWithAValue(), skipped);

        // Each command's own options, and a branch for no command the table lacks.
        const QString perCommand =
            block(completion, QStringLiteral("case $command in"), QStringLiteral("esac"));
        compareNames(problems, QStringLiteral("the commands with a branch of their own"),
                     casePatterns(perCommand) & commandNames(), casePatterns(perCommand));
        for (const varnek::cli::CommandRow& command : varnek::cli::commandTable()) {
            const QRegularExpression optionsLine(
                QStringLiteral("^\\s*%1\\)\\s*options\\+=\"([^\"]*)\"")
                    .arg(QRegularExpression::escape(QLatin1String(command.name))),
                QRegularExpression::MultilineOption);
            compareNames(problems, QStringLiteral("the options of %1").arg(QLatin1String(command.name)),
                         commandOptions(command), wordsOf(optionsLine.match(perCommand).captured(1)));
        }
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("the bash completion: ") + problems.join(QStringLiteral("; "))));
    }

    void manualDescribesTheTable() {
        const QString page = readText(QStringLiteral(VARNEK_MANUAL_PATH));
        QStringList problems;

        // Each paragraph of COMMANDS is tagged with one or more commands and their synopses,
        // "start, stop, step" or "read addr [count] [-o file]"; its text mentions no command
        // option but theirs.
        Names described;
        for (const Paragraph& paragraph : paragraphs(page, QStringLiteral("COMMANDS"))) {
            Names optionsHere;
            for (const QString& usage : renderFontLine(paragraph.tag).split(QStringLiteral(", ")))
                optionsHere += checkUsage(problems, usage, described);
            for (const QString& option : optionsNamedIn(paragraph.text))
                if (varnek::cli::isCommandOption(option) && !optionsHere.contains(option))
                    problems << QStringLiteral("the text of \"%1\" names %2, which its commands do not take")
                                    .arg(renderFontLine(paragraph.tag), option);
        }
        compareNames(problems, QStringLiteral("COMMANDS"), commandNames(), described);

        // OPTIONS holds the program's own options, each command option is its command's.
        Names options;
        for (const Paragraph& paragraph : paragraphs(page, QStringLiteral("OPTIONS")))
            for (const QString& option : optionsNamedIn(renderFontLine(paragraph.tag)))
                options += bothNames(option);
        compareNames(problems, QStringLiteral("OPTIONS"), globalOptions(), options);
        // The paragraph of -a names, in bold, the commands that take a list of addresses.
        for (const Paragraph& paragraph : paragraphs(page, QStringLiteral("OPTIONS"))) {
            if (!optionsNamedIn(renderFontLine(paragraph.tag)).contains(QStringLiteral("--address")))
                continue;
            static const QRegularExpression boldLine(QStringLiteral("^\\.B (\\S+)$"),
                                                     QRegularExpression::MultilineOption);
            Names named;
            for (const QRegularExpressionMatch& match : boldLine.globalMatch(paragraph.text))
                named.insert(match.captured(1));
            compareNames(problems, QStringLiteral("the commands that take a list of addresses"),
                         commandsTakingLists(), named & commandNames());
        }
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("the manual page: ") + problems.join(QStringLiteral("; "))));
    }

    // The guide's table of commands: each command once, with the table's synopsis.
    void guideListsTheTable() {
        const QString guide = readText(QStringLiteral(VARNEK_GUIDE_PATH));
        QStringList problems;
        Names listed;
        static const QRegularExpression row(QStringLiteral("^\\| (`[^|]*`) \\|"),
                                            QRegularExpression::MultilineOption);
        static const QRegularExpression usagePattern(QStringLiteral("`([^`]*)`"));
        for (const QRegularExpressionMatch& match :
             row.globalMatch(block(guide, QStringLiteral("| command |"), QStringLiteral("\n\n")))) {
            for (const QRegularExpressionMatch& usage : usagePattern.globalMatch(match.captured(1)))
                checkUsage(problems, usage.captured(1), listed);
        }
        compareNames(problems, QStringLiteral("the table of commands"), commandNames(), listed);
        // The row of -a names the commands that take a list of addresses.
        const QString addressRow =
            block(guide, QStringLiteral("| `-a, --address N` |"), QStringLiteral("\n"));
        Names named;
        static const QRegularExpression quoted(QStringLiteral("`([^`]*)`"));
        for (const QRegularExpressionMatch& match : quoted.globalMatch(addressRow))
            named.insert(match.captured(1));
        compareNames(problems, QStringLiteral("the commands that take a list of addresses"),
                     commandsTakingLists(), named & commandNames());
        QVERIFY2(problems.isEmpty(),
                 qPrintable(QStringLiteral("docs/cli.md: ") + problems.join(QStringLiteral("; "))));
    }

    // Each row runs one way, and what `varnek help` shows of a command is what it takes: its
    // options and no other command's, and for a one-frame command the payload arguments in order.
    void tableAgreesWithItself() {
        QStringList problems;
        for (const varnek::cli::CommandRow& command : varnek::cli::commandTable()) {
            const QString name = QLatin1String(command.name);
            if ((command.runAlone == nullptr) == (command.runOnModule == nullptr))
                problems << QStringLiteral("%1 needs exactly one function that runs it").arg(name);
            const bool oneFrame = command.runOnModule == &varnek::cli::runSimpleCommand;
            if (oneFrame != (command.oneFrame.info != nullptr))
                problems << QStringLiteral(
                                "%1 runs as a one-frame command without a frame, or has a frame it "
                                "does not send")
                                .arg(name);
            if (oneFrame && QString::fromLatin1(command.synopsis) !=
                                QString::fromLatin1(QByteArrayList(command.oneFrame.arguments.begin(),
                                                                   command.oneFrame.arguments.end())
                                                        .join(' ')))
                problems << QStringLiteral("the synopsis of %1 is not its payload arguments").arg(name);
            Names named;
            for (const QString& option : optionsNamedIn(QLatin1String(command.synopsis)))
                if (varnek::cli::isCommandOption(option)) named.insert(option);
            compareNames(problems, QStringLiteral("the synopsis of %1").arg(name), acceptedOptions(command),
                         named);
            for (const QString& line : varnek::cli::commandHelpText(command).split(QLatin1Char('\n')))
                if (line.endsWith(QLatin1Char(' ')))
                    problems << QStringLiteral("the help of %1 has a line ending in a blank: '%2'")
                                    .arg(name, line);
        }
        QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QStringLiteral("; "))));
    }

    // A name the table lacks is a usage error that points to the help, before any adapter is
    // looked for; every name it holds has its help.
    void dispatchByTheTable_data() {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("output");
        QTest::newRow("unknown command") << "jump" << int(varnek::cli::ExitStatus::Usage) << "";
        QTest::newRow("unknown command after options")
            << "-a 3 --timeout 10 jump" << int(varnek::cli::ExitStatus::Usage) << "";
        QTest::newRow("a command's name with another case")
            << "START" << int(varnek::cli::ExitStatus::Usage) << "";
        QTest::newRow("the prefix of a command") << "down" << int(varnek::cli::ExitStatus::Usage) << "";
        for (const varnek::cli::CommandRow& command : varnek::cli::commandTable())
            QTest::addRow("help %s", command.name)
                << QStringLiteral("help %1").arg(QLatin1String(command.name)) << 0
                << QStringLiteral("Usage: varnek [options] %1").arg(QLatin1String(command.name));
    }
    void dispatchByTheTable() {
        QFETCH(QString, arguments);
        const cli_test::Result result = cli_test::runVarnek(cli_test::words(arguments));
        QFETCH(int, status);
        QCOMPARE(result.status, status);
        QFETCH(QString, output);
        if (status == 0) {
            // The command's whole name, then its synopsis or the end of the line.
            const QRegularExpression usage(QLatin1Char('^') + QRegularExpression::escape(output) +
                                           QStringLiteral("[ \n]"));
            QVERIFY2(usage.match(result.out).hasMatch(), qPrintable(result.out));
            QVERIFY(result.err.isEmpty());
            return;
        }
        QVERIFY(result.out.isEmpty());
        const QString unknown = cli_test::words(arguments).last();
        QVERIFY2(
            result.err.startsWith(
                QStringLiteral("varnek: unknown command %1; varnek help lists the commands").arg(unknown)),
            qPrintable(result.err));
    }
};

QTEST_GUILESS_MAIN(CliCommandTableTest)
#include "tst_cli_command_table.moc"
