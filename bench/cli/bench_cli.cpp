// Figures of `varnek` against the timed module simulator in a process of its own: the rate of
// a download, one acknowledged frame per byte, and of its read-back with --verify. The
// window's own download rate is bench_protocol's, beside which the report puts these.
#include "cli/Console.h"
#include "cli/Program.h"
#include "testing/SimulatorProcess.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Runs varnek in this process; its JSON output, or an empty object when it failed.
QJsonObject runVarnek(const QStringList& arguments) {
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    varnek::cli::Console console{outStream, errStream, false, false};
    varnek::cli::Program program(console);
    const int status = program.run(QStringList{QStringLiteral("varnek")} + arguments);
    outStream.flush();
    if (status != 0) return {};
    return QJsonDocument::fromJson(out.toUtf8()).object();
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
