// Figures of the link over the virtual adapter: the receive path from the far end through the
// ring and the data notification into a handler that takes bytes one at a time, the cost
// of a one-byte WriteData, and the time one adapter scan of the window takes on the
// user-interface thread with ten far ends in the adapter directory that never answer.
#include "link/FTDIUSB.h"
#include "testing/FarEnd.h"
#include "testing/SilentFarEnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

std::unique_ptr<TFTDIUSB> OpenLink() {
    auto link = std::make_unique<TFTDIUSB>();
    link->SetDevice_Number(0);
    link->SetBaudrate(750000);
    link->SetWordLength(Data_Bits_8);
    link->SetEnabled(true);
    return link;
}

// Bytes per second from the far end's socket to the reply handler.
void ReceivePath(benchmark::State& state) {
    FarEnd farEnd("Varnek RS485", "BENCH-RX");
    auto link = OpenLink();
    if (!link->Enabled()) {
        state.SkipWithError("the virtual adapter did not open");
        return;
    }
    link->SetRxEventCount(1);
    constexpr int kBytes = 1 << 20;
    const QByteArray chunk(4096, '\x55');
    std::atomic<std::int64_t> received{0};
    std::int64_t dropped = 0;
    QEventLoop loop;
    std::int64_t target = 0;
    link->OnRxCount = [&](TFTDIUSB* sender) {
        char byte;
        received.fetch_add(sender->ReadData(1, &byte), std::memory_order_relaxed);
        if (received >= target) loop.quit();
    };
    for (auto _ : state) {
        target = received + kBytes;
        const std::int64_t start = received;
        // The far end keeps at most half a ring ahead of the handler, as the line rate does in
        // practice: a full ring drops bytes, and dropped bytes are no throughput.
        std::thread sender([&] {
            for (int sent = 0; sent < kBytes; sent += chunk.size()) {
                while (start + sent - received.load(std::memory_order_relaxed) > 131072) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                }
                farEnd.Send(chunk);
            }
        });
        // Ends when every byte has come, or when nothing has come for a while (bytes dropped
        // by a full ring never come).
        QTimer stall;
        std::int64_t seen = -1;
        QElapsedTimer clock;
        clock.start();
        QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
            if (received == seen) loop.quit();
            seen = received;
        });
        stall.start(500);
        loop.exec();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
        sender.join();
        dropped += kBytes - (received - start);
        target = received;
    }
    state.SetBytesProcessed(received.load());
    state.counters["dropped"] = static_cast<double>(dropped);
    link->OnRxCount = nullptr;
}
BENCHMARK(ReceivePath)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

// One WriteData of one byte; the median of single calls is the figure.
void WriteOneByte(benchmark::State& state) {
    FarEnd farEnd("Varnek RS485", "BENCH-TX");
    farEnd.SetRecording(false);
    auto link = OpenLink();
    if (!link->Enabled()) {
        state.SkipWithError("the virtual adapter did not open");
        return;
    }
    link->SetParity(Parity_SPACE);
    std::vector<double> microseconds;
    microseconds.reserve(1 << 22);
    std::int64_t failed = 0;
    std::uint8_t byte = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const auto written = link->WriteData(1, &byte);
        const auto end = std::chrono::steady_clock::now();
        if (written != 1) ++failed;
        ++byte;
        if (microseconds.size() < microseconds.capacity()) {
            microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
        }
    }
    std::sort(microseconds.begin(), microseconds.end());
    if (!microseconds.empty()) {
        state.counters["median_us"] = microseconds[microseconds.size() / 2];
        state.counters["p99_us"] = microseconds[microseconds.size() * 99 / 100];
    }
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(WriteOneByte)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The window's scan as it runs once a second while no link is open: the count, the
// description of each index, then for the adapter described "Varnek RS485" its selection,
// the label's description and serial number, and the open. Returns whether it opened one.
bool Scan(TFTDIUSB& link) {
    const std::uint32_t count = link.Device_Count();
    for (std::uint32_t index = 0; index < count; ++index) {
        if (link.DeviceDescription(index) != QStringLiteral("Varnek RS485")) continue;
        link.SetDevice_Number(index);
        benchmark::DoNotOptimize(link.DeviceDescription(index) + link.DeviceSerialNumber(index));
        link.SetEnabled(true);
        if (link.Enabled()) return true;
    }
    return false;
}

// Milliseconds per scan on the user-interface thread with ten silent far ends; argument 1
// adds an adapter that answers, opened (and closed again outside the timing) in each scan.
void ScanWithSilentFarEnds(benchmark::State& state) {
    std::vector<std::unique_ptr<SilentFarEnd>> silent;
    for (int i = 0; i < 10; ++i)
        silent.push_back(std::make_unique<SilentFarEnd>("SILENT-" + std::to_string(i)));
    std::unique_ptr<FarEnd> farEnd;
    if (state.range(0) == 1) farEnd = std::make_unique<FarEnd>("Varnek RS485", "BENCH-SCAN");
    TFTDIUSB link;
    std::int64_t opened = 0;
    for (auto _ : state) {
        if (Scan(link)) ++opened;
        state.PauseTiming();
        link.SetEnabled(false);
        state.ResumeTiming();
    }
    state.counters["opened"] = static_cast<double>(opened);
}
BENCHMARK(ScanWithSilentFarEnds)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv) {
    // Adapters of their own, away from any simulator that runs for the program.
    QTemporaryDir runtimeDirectory;
    setenv("XDG_RUNTIME_DIR", runtimeDirectory.path().toLocal8Bit().constData(), 1);
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
