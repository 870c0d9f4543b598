// Figures of `varnek` against the timed module simulator in a process of its own: the rate of
// a download, one acknowledged frame per byte, and of its read-back with --verify; the time a
// scan of the whole bus takes with three modules on it. The window's own download rate is
// bench_protocol's, beside which the report puts these.
#include "cli/Console.h"
#include "cli/Program.h"
#include "module/LineTiming.h"
#include "protocol/Line.h"
#include "testing/SimulatorProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Runs varnek in this process; its JSON output, or an empty document when it failed.
QJsonDocument runVarnekDocument(const QStringList& arguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    varnek::cli::Console console{outStream, errStream, false, false};
    varnek::cli::Program program(console);
    const int status = program.run(QStringList{QStringLiteral("varnek")} + arguments);
    outStream.flush();
    if (status != 0) return {};
    return QJsonDocument::fromJson(out.toUtf8());
}

QJsonObject runVarnek(const QStringList& arguments) {
    return runVarnekDocument(arguments).object();
}

// Argument: the image's size in bytes. Downloads with --verify and reports both rates.
void DownloadAndVerify(benchmark::State& state) {
    protocol_test::Simulator simulator(QStringList{}); // with the bus's timing
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("image.bin"));
    {
        QFile file(image);
        QByteArray bytes(int(state.range(0)), Qt::Uninitialized);
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 + 3);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the image");
            return;
        }
    }
    if (!simulator.Ready() || runVarnek({QStringLiteral("unlock"), QStringLiteral("--json")}).isEmpty()) {
        state.SkipWithError("no simulator");
        return;
    }
    double sent = 0, verified = 0;
    for (auto _ : state) {
        const QJsonObject result = runVarnek(
            {QStringLiteral("download"), image, QStringLiteral("--verify"), QStringLiteral("--json")});
        if (result.isEmpty()) {
            state.SkipWithError("the download failed");
            return;
        }
        sent += result.value(QLatin1String("bytes_per_second")).toDouble();
        verified += result.value(QLatin1String("verify_bytes_per_second")).toDouble();
    }
    state.counters["bytes_per_s"] = sent / double(state.iterations());
    state.counters["verify_bytes_per_s"] = verified / double(state.iterations());
}
BENCHMARK(DownloadAndVerify)->Arg(16384)->Iterations(1)->Unit(benchmark::kMillisecond);

// A scan of all 256 addresses with modules at 1, 5 and 9, each address waited for as long as
// the line needs (the default wait). Reports the scan's time and how many modules it found.
void ScanOfTheWholeBus(benchmark::State& state) {
    protocol_test::Simulator simulator(QStringList{QStringLiteral("--address"), QStringLiteral("1"),
                                                   QStringLiteral("--address"), QStringLiteral("5"),
                                                   QStringLiteral("--address"), QStringLiteral("9")});
    if (!simulator.Ready()) {
        state.SkipWithError("no simulator");
        return;
    }
    qsizetype found = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        found = runVarnekDocument({QStringLiteral("scan"), QStringLiteral("--json")}).array().size();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
    state.counters["modules_found"] = double(found);
    state.counters["wait_per_address_ms"] = varnek::snapshotWaitMs(varnek::moduleBaudrate(false));
}
BENCHMARK(ScanOfTheWholeBus)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
