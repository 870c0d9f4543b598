// The VCD and CSV writers, checked by reading their files back: the values at given times,
// a gap, the run-time library's message for a file that cannot be written, and an earlier file
// kept whole when a write fails.
#include "history/HistoryExport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace varnek::history;

namespace {

// 2023-11-14 22:13:20 UTC in microseconds.
constexpr std::int64_t kStart = 1'700'000'000'000'000;

// The sequence both writers get: outputs, inputs and external inputs, ST and the last
// variable change; a gap lies between 30 ms and 100 ms.
HistoryStore knownHistory() {
    HistoryStore store;
    struct Row {
        std::int64_t at;
        bool afterGap;
        std::uint8_t status, external, input, output, lastVariable;
    };
    const Row rows[] = {{0, false, 1, 0x00, 0x01, 0x80, 0x00},
                        {10'000, false, 1, 0x00, 0x02, 0x80, 0x00},
                        {20'000, false, 2, 0x81, 0x02, 0x40, 0x7F},
                        {30'000, false, 2, 0x81, 0x02, 0x40, 0x7F},
                        {100'000, true, 3, 0x00, 0x04, 0x20, 0xFF}};
    for (const Row& row : rows) {
        varnek::SnapshotBytes values{};
        values[varnek::SnapshotIndex::status] = row.status;
        values[varnek::SnapshotIndex::externalInputs] = row.external;
        values[varnek::SnapshotIndex::inputs] = row.input;
        values[varnek::SnapshotIndex::outputs] = row.output;
        values[varnek::SnapshotIndex::firstVariable + 41] = row.lastVariable;
        store.add(1, kStart + row.at, values, row.afterGap);
    }
    return store;
}

// A small reader of value change dumps, written from the format rather than from the writer:
// names by identifier, then per signal its value changes in time order.
struct Dump {
    QString timescale;
    QStringList scopes;
    QHash<QString, QString> nameOf; // identifier -> reference name
    QHash<QString, QMap<qint64, QString>> changes;

    // The value a signal has at `time`: its last change at or before it.
    QString valueAt(const QString& name, qint64 time) const {
        const QString identifier = nameOf.key(name);
        const QMap<qint64, QString>& signal = changes.value(identifier);
        auto it = signal.upperBound(time);
        if (it == signal.begin()) return QString();
        return std::prev(it).value();
    }
};

Dump readDump(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QStringList tokens =
        QString::fromUtf8(file.readAll()).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    Dump dump;
    qint64 time = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        const QString& token = tokens[i];
        if (token == "$timescale")
            dump.timescale = tokens[i + 1] + tokens[i + 2];
        else if (token == "$scope")
            dump.scopes.append(tokens[i + 2]);
        else if (token == "$var") {
            // "$var wire 1 <identifier> <name> [<bit>] $end": the bit index, where given,
            // belongs to the name ("ST[7]").
            const QString index = tokens[i + 5] != "$end" ? tokens[i + 5] : QString();
            dump.nameOf.insert(tokens[i + 3], tokens[i + 4] + index);
            i += 4;
        } else if (token.startsWith('$'))
            continue;
        else if (token.startsWith('#'))
            time = token.mid(1).toLongLong();
        else if (token.startsWith('b'))
            dump.changes[tokens[i + 1]].insert(time, token.mid(1)), ++i;
        else if (!token.isEmpty())
            dump.changes[token.mid(1)].insert(time, token.left(1));
    }
    return dump;
}

// The known history as module 1's, and module 5's: its inputs 0x50 + n at 5, 15, 25 ms, then
// after a gap at 90 ms.
HistoryStore twoModules() {
    HistoryStore store = knownHistory();
    const std::pair<std::int64_t, bool> rows[] = {
        {5'000, false}, {15'000, false}, {25'000, false}, {90'000, true}};
    std::uint8_t input = 0x50;
    for (const auto& [at, afterGap] : rows) {
        varnek::SnapshotBytes values{};
        values[varnek::SnapshotIndex::inputs] = input++;
        store.add(5, kStart + at, values, afterGap);
    }
    return store;
}

} // namespace

class HistoryExportTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // The CSV's times are local; the test reads them in a fixed zone.
        qputenv("TZ", "UTC");
        tzset();
    }

    void vcdHoldsTheValuesAtTheirTimes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("value");
        QTest::newRow("OUT7 at the start") << "OUT7" << qint64(0) << "1";
        QTest::newRow("OUT7 after it fell") << "OUT7" << qint64(20'000) << "0";
        QTest::newRow("OUT6 rose") << "OUT6" << qint64(25'000) << "1";
        QTest::newRow("IN0 at the start") << "IN0" << qint64(5'000) << "1";
        QTest::newRow("IN1 held") << "IN1" << qint64(15'000) << "1";
        QTest::newRow("Extern7 rose") << "Extern7" << qint64(20'000) << "1";
        QTest::newRow("Extern0 before") << "Extern0" << qint64(19'999) << "0";
        QTest::newRow("ST bit 1 rose") << "ST[1]" << qint64(20'000) << "1";
        QTest::newRow("ST bit 0 fell") << "ST[0]" << qint64(20'000) << "0";
        QTest::newRow("ST bit 0 before") << "ST[0]" << qint64(19'999) << "1";
        QTest::newRow("last variable's top bit") << "V29[7]" << qint64(30'000) << "0";
        QTest::newRow("last variable's bit 6") << "V29[6]" << qint64(30'000) << "1";
        QTest::newRow("unknown in the gap") << "IN2" << qint64(50'000) << "x";
        QTest::newRow("byte bit unknown in the gap") << "ST[1]" << qint64(50'000) << "x";
        QTest::newRow("IN2 after the gap") << "IN2" << qint64(100'000) << "1";
        QTest::newRow("last variable after the gap") << "V29[7]" << qint64(100'000) << "1";
    }
    void vcdHoldsTheValuesAtTheirTimes() {
        QFETCH(QString, name);
        QFETCH(qint64, time);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("history.vcd");
        QCOMPARE(QString::fromStdString(writeVcd(knownHistory(), path.toStdString())), QString());
        const Dump dump = readDump(path);
        QCOMPARE(dump.timescale, QStringLiteral("1us"));
        QCOMPARE(dump.nameOf.size(), 24 + 8 * (4 + 42));
        // One module's wires carry its scope's name.
        const QString wire = "m1_" + name;
        QVERIFY2(dump.nameOf.key(wire).size() > 0, qPrintable(wire));
        QCOMPARE(dump.valueAt(wire, time), value);
    }

    // sigrok reads the dump as a sample stream at the time scale's rate (1 MHz): every one of
    // the 392 wires of each module must have, at every sample, the value the dump gives it, so
    // the edges fall where they are, and every module's wires must be told apart by name. A
    // history in microseconds keeps the stream short; an unknown is a low level there.
    void sigrokReadsTheSameEdges_data() {
        QTest::addColumn<QList<int>>("modules");
        QTest::newRow("one module") << QList<int>{1};
        // Module 5 starts 5 µs later with other values: its wires are unknown before.
        QTest::newRow("two modules") << QList<int>{1, 5};
    }
    void sigrokReadsTheSameEdges() {
        QFETCH(QList<int>, modules);
        const QString sigrok = QStandardPaths::findExecutable("sigrok-cli");
        if (sigrok.isEmpty()) QSKIP("sigrok-cli is not installed");
        HistoryStore store;
        const struct {
            std::int64_t at;
            bool afterGap;
            std::uint8_t status, input, lastVariable;
        } rows[] = {{0, false, 1, 0x01, 0x00},  {10, false, 1, 0x02, 0x80}, {25, false, 2, 0x03, 0x7F},
                    {30, false, 2, 0x03, 0x7F}, {60, true, 3, 0x80, 0xFF},  {75, false, 0, 0x00, 0x01}};
        for (const int module : modules) {
            for (const auto& row : rows) {
                varnek::SnapshotBytes values{};
                values[varnek::SnapshotIndex::status] = row.status;
                values[varnek::SnapshotIndex::inputs] =
                    static_cast<std::uint8_t>(row.input ^ (module == 1 ? 0 : 0x5A));
                values[varnek::SnapshotIndex::outputs] = static_cast<std::uint8_t>(~row.input);
                values[varnek::SnapshotIndex::firstVariable + 41] = row.lastVariable;
                const std::int64_t at = module == 1 || row.at == 75 ? row.at : row.at + 5;
                store.add(static_cast<std::uint8_t>(module), kStart + at, values, row.afterGap);
            }
        }
        QTemporaryDir dir;
        const QString path = dir.filePath("history.vcd");
        QCOMPARE(QString::fromStdString(writeVcd(store, path.toStdString())), QString());
        const Dump dump = readDump(path);
        QCOMPARE(dump.nameOf.size(), modules.size() * 392);

        QProcess process;
        process.start(sigrok, {"-I", "vcd", "-i", path, "-O", "csv"});
        QVERIFY(process.waitForFinished(60'000));
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QStringList names;
        QList<QStringList> samples;
        for (const QString& line : lines) {
            static const QRegularExpression channels("^; Channels \\(\\d+/\\d+\\): (.*)$");
            if (const auto match = channels.match(line); match.hasMatch())
                names = match.captured(1).split(", ");
            else if (!line.startsWith(';') && !line.startsWith("META") && !line.startsWith("logic"))
                samples.append(line.split(','));
        }
        QCOMPARE(names.size(), dump.nameOf.size());
        // sigrok flattens the scopes: the names alone tell every module's wires apart.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
        for (const int module : modules)
            QCOMPARE(names.filter(QRegularExpression(QStringLiteral("^m%1_").arg(module))).size(), 392);
        QCOMPARE(samples.size(), 75); // one sample per microsecond up to the last change
        for (qint64 time = 0; time < samples.size(); ++time) {
            QCOMPARE(samples[time].size(), names.size());
            for (qsizetype channel = 0; channel < names.size(); ++channel) {
                QString expected = dump.valueAt(names[channel], time);
                if (expected == "x") expected = "0";
                if (samples[time][channel] != expected)
                    QFAIL(qPrintable(QString("%1 at %2 us: sigrok reads %3, the dump says %4")
                                         .arg(names[channel])
                                         .arg(time)
                                         .arg(samples[time][channel], expected)));
            }
        }
        // The dump itself has the edges: IN7 rises at the first snapshot after the gap.
        QCOMPARE(samples[59][names.indexOf("m1_IN7")], QStringLiteral("0"));
        QCOMPARE(samples[60][names.indexOf("m1_IN7")], QStringLiteral("1"));
        QCOMPARE(samples[24][names.indexOf("m1_V29[0]")], QStringLiteral("0"));
        QCOMPARE(samples[25][names.indexOf("m1_V29[0]")], QStringLiteral("1"));
        if (modules.contains(5)) {
            // Module 5's own values, 5 µs later: inputs 0x01 ^ 0x5A = 0x5B from 5 µs on.
            QCOMPARE(samples[4][names.indexOf("m5_IN0")], QStringLiteral("0"));
            QCOMPARE(samples[5][names.indexOf("m5_IN0")], QStringLiteral("1"));
            QCOMPARE(samples[5][names.indexOf("m5_IN6")], QStringLiteral("1"));
            QCOMPARE(samples[5][names.indexOf("m1_IN6")], QStringLiteral("0"));
        }
    }

    // Each module has its scope and its own wires; a module's values, its gaps and its unknown
    // start leave the other module's wires as they are.
    void vcdHasAScopePerModule_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("time");
        QTest::addColumn<QString>("value");
        QTest::newRow("module 5 unknown before its first") << "m5_IN0" << qint64(4'999) << "x";
        QTest::newRow("module 5 at its first") << "m5_IN0" << qint64(5'000) << "0";
        QTest::newRow("module 5 bit 6 at its first") << "m5_IN6" << qint64(5'000) << "1";
        QTest::newRow("module 5 IN0 rose") << "m5_IN0" << qint64(15'000) << "1";
        QTest::newRow("module 5 in its gap") << "m5_IN1" << qint64(40'000) << "x";
        QTest::newRow("module 5 after its gap") << "m5_IN1" << qint64(90'000) << "1";
        QTest::newRow("module 1 meanwhile") << "m1_IN1" << qint64(5'000) << "0";
        QTest::newRow("module 1 not unknown in module 5's gap") << "m1_IN1" << qint64(26'000) << "1";
        QTest::newRow("module 1 in its own gap") << "m1_IN1" << qint64(50'000) << "x";
        QTest::newRow("module 1 ST") << "m1_ST[1]" << qint64(20'000) << "1";
    }
    void vcdHasAScopePerModule() {
        QFETCH(QString, name);
        QFETCH(qint64, time);
        QFETCH(QString, value);
        QTemporaryDir dir;
        const QString path = dir.filePath("history.vcd");
        QCOMPARE(QString::fromStdString(writeVcd(twoModules(), path.toStdString())), QString());
        const Dump dump = readDump(path);
        QCOMPARE(dump.scopes, QStringList({"m1", "m5"}));
        QCOMPARE(dump.nameOf.size(), 2 * (24 + 8 * (4 + 42)));
        QCOMPARE(QSet<QString>(dump.nameOf.cbegin(), dump.nameOf.cend()).size(), dump.nameOf.size());
        QVERIFY2(dump.nameOf.key(name).size() > 0, qPrintable(name));
        QCOMPARE(dump.valueAt(name, time), value);
    }

    // One row per snapshot of every module in time order, each with its module's address.
    void csvHasAnAddressColumn() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.csv");
        QCOMPARE(QString::fromStdString(writeCsv(twoModules(), path.toStdString())), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        const QStringList heading = lines[0].split(',');
        const qsizetype address = heading.indexOf("address"), input = heading.indexOf("Ii");
        QStringList seen;
        for (const QString& line : lines.mid(1)) {
            const QStringList row = line.split(',');
            QCOMPARE(row.size(), heading.size());
            seen << row[0].mid(17) + " m" + row[address] + " " + row[input];
        }
        QCOMPARE(seen, QStringList({"20.000000 m1 1", "20.005000 m5 80", "20.010000 m1 2", "20.015000 m5 81",
                                    "20.020000 m1 2", "20.025000 m5 82", "20.030000 m1 2", "20.090000 m5 83",
                                    "20.100000 m1 4"}));
    }

    void csvHasOneRowPerSnapshot() {
        QTemporaryDir dir;
        const QString path = dir.filePath("history.csv");
        QCOMPARE(QString::fromStdString(writeCsv(knownHistory(), path.toStdString())), QString());
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1 + 5);
        const QStringList heading = lines[0].split(',');
        QCOMPARE(heading.size(), 51);
        QCOMPARE(heading.mid(0, 9), QStringList({"Zeit", "ST", "Ie", "Ii", "Oo", "Oi", "Mo", "Mi", "00"}));
        QCOMPARE(heading[49], QStringLiteral("29"));
        QCOMPARE(heading.last(), QStringLiteral("address"));
        // The row at 20 ms: ST 2, Ie 0x81, Ii 2, Oi 0x40, variable 0x29 = 0x7F.
        const QStringList row = lines[3].split(',');
        QCOMPARE(row.size(), 51);
        QCOMPARE(row.last(), QStringLiteral("1"));
        QCOMPARE(row[0], QStringLiteral("2023-11-14 22:13:20.020000"));
        QCOMPARE(row[heading.indexOf("ST")], QStringLiteral("2"));
        QCOMPARE(row[heading.indexOf("Ie")], QStringLiteral("129"));
        QCOMPARE(row[heading.indexOf("Ii")], QStringLiteral("2"));
        QCOMPARE(row[heading.indexOf("Oi")], QStringLiteral("64"));
        QCOMPARE(row[heading.indexOf("29")], QStringLiteral("127"));
        QCOMPARE(lines[5].split(',')[0], QStringLiteral("2023-11-14 22:13:20.100000"));
    }

    void aFileThatCannotBeWrittenGivesTheLibrarysMessage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("folder missing") << "/nonexistent-folder/history" << ENOENT;
        QTest::newRow("disk full") << "/dev/full" << ENOSPC;
    }
    void aFileThatCannotBeWrittenGivesTheLibrarysMessage() {
        QFETCH(QString, path);
        QFETCH(int, error);
        if (error == ENOSPC && !QFile::exists(path)) QSKIP("no /dev/full here");
        const HistoryStore store = knownHistory();
        const std::string expected = std::strerror(error);
        QCOMPARE(writeVcd(store, path.toStdString()), expected);
        QCOMPARE(writeCsv(store, path.toStdString()), expected);
        QCOMPARE(store.count(), std::size_t{5});
    }

    // The operator's earlier export stays whole until the new content is complete: a write that
    // fails on the way (here at the process's file size limit) leaves it as it was, with no
    // part-written file beside it; a write that succeeds replaces it and keeps its mode.
    void anExistingFileIsReplacedOnlyWhenTheNewOneIsComplete_data() {
        QTest::addColumn<bool>("csv");
        QTest::newRow("VCD") << false;
        QTest::newRow("CSV") << true;
    }
    void anExistingFileIsReplacedOnlyWhenTheNewOneIsComplete() {
        QFETCH(bool, csv);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("verlauf"));
        const QByteArray earlier("the earlier export\n");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(earlier), earlier.size());
        }
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        const HistoryStore store = knownHistory();
        const auto write = [&] {
            return csv ? writeCsv(store, path.toStdString()) : writeVcd(store, path.toStdString());
        };
        const auto contents = [&] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const QStringList onlyTheFile{QStringLiteral("verlauf")};

        {
            // Past 100 bytes a write fails with EFBIG instead of ending the process.
            const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
            rlimit previousLimit{};
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &previousLimit), 0);
            rlimit limit = previousLimit;
            limit.rlim_cur = 100;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
            const std::string error = write();
            ::setrlimit(RLIMIT_FSIZE, &previousLimit);
            std::signal(SIGXFSZ, previousHandler);
            QCOMPARE(error, std::string(std::strerror(EFBIG)));
        }
        QCOMPARE(contents(), earlier);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), onlyTheFile);

        QCOMPARE(write(), std::string());
        QVERIFY(contents().startsWith(csv ? QByteArray("Zeit,ST,") : QByteArray("$date ")));
        struct stat written {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &written), 0);
        QCOMPARE(written.st_mode & 0777, mode_t{0640});
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), onlyTheFile);
    }
};

QTEST_GUILESS_MAIN(HistoryExportTest)
#include "tst_history_export.moc"
