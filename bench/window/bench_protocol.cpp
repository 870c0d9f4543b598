// Figures of the protocol paths against the module simulator in a process of its own:
// the host's cost of one 8-character frame, the download rate, completed snapshots per
// second when polling at 1 ms and when the page "Bus" watches 32 modules at 1 ms, the time that
// page's scan of all 256 addresses takes, the processor used while a command waits for a snapshot
// and while connected and idle, and the resident memory a 64 KiB download adds. Beside them the
// same frame and a 4 KiB download through a bench's bridge over SSH on loopback, and (only with
// VARNEK_BENCH_LONG=1, as it takes a minute) the snapshots lost polling through it at 10 ms.
#include "protocol/Frame.h"
#include "testing/OpenSshServer.h"
#include "testing/RemoteBench.h"
#include "testing/SimulatorProcess.h"
#include "ui_Form_Main.h"
#include "window/BusTable.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"
#include "window/OpenDialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>

namespace {

QTemporaryDir* scratch = nullptr;

// A window whose own scan has opened the simulator's adapter, the adapters of remoteHosts among
// those it scans.
std::unique_ptr<TForm_Main> ConnectedWindow(const QStringList& remoteHosts = {}) {
    auto form = std::make_unique<TForm_Main>();
    if (!remoteHosts.isEmpty()) form->SetCommandLineRemoteHosts(remoteHosts);
    QElapsedTimer waited;
    waited.start();
    while (!form->FTDIUSB1->Enabled() && waited.elapsed() < 15000)
        QTest::qWait(20);
    return form;
}

double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Resident memory of this process in KiB, from the kernel's own account of it.
double ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:") {
            double kib = 0;
            status >> kib;
            return kib;
        }
    return 0;
}

// An image of one repeated byte in the scratch directory, chosen by the open dialog.
void ChooseImage(TForm_Main& form, int size) {
    const QString image = scratch->filePath(QStringLiteral("image.bin"));
    {
        QFile file(image);
        if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(size, '\x5A'));
    }
    form.OpenDialog->TestChooser = [image](const TOpenDialog&) { return image; };
}

void ChooseImageOf64KiB(TForm_Main& form) {
    ChooseImage(form, 65536);
}

// A bench on this machine that the window reaches as a remote host, with a simulator of its
// own: through a real OpenSSH server on 127.0.0.1 where one is installed, otherwise through
// the tests' ssh stand-in (RealServer() says which). The bench runs the program's `varnek bridge`.
// Made before the window and ended after it.
class BenchOverSsh {
public:
    explicit BenchOverSsh(const QStringList& simulatorOptions) : bench_(QStringLiteral(VARNEK_PROGRAM_PATH)) {
        if (remote_test::OpenSshServer::Missing().isEmpty()) {
            server_ = std::make_unique<remote_test::OpenSshServer>(bench_.Folder());
            if (server_->Problem().isEmpty()) {
                qputenv("VARNEK_SSH", server_->SshProgram().toLocal8Bit());
            } else {
                qWarning("no real sshd, the stand-in instead: %s", qPrintable(server_->Problem()));
                server_.reset();
            }
        }
        simulator_ =
            bench_.OnBench([&] { return std::make_unique<protocol_test::Simulator>(simulatorOptions); });
    }
    BenchOverSsh(const BenchOverSsh&) = delete;
    BenchOverSsh& operator=(const BenchOverSsh&) = delete;
    bool Ready() const { return simulator_->Ready(); }
    bool RealServer() const { return server_ != nullptr; }
    // The host name the window reaches the bench by.
    QStringList Host() const { return {server_ ? QStringLiteral("127.0.0.1") : QStringLiteral("bench")}; }

private:
    remote_test::Bench bench_;
    std::unique_ptr<remote_test::OpenSshServer> server_;
    std::unique_ptr<protocol_test::Simulator> simulator_;
};

// The host's cost of each frame the window sends, as the iteration's time; the median and the
// 90th percentile as counters.
void TimeFrames(benchmark::State& state, TForm_Main& window) {
    const auto body = varnek::ProgramByteBody(0x23, 0x01, 0xAB);
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        window.SendFrame(1, body.Bytes(), body.Count());
        const double elapsed = double(frame.nsecsElapsed()) / 1e9;
        state.SetIterationTime(elapsed);
        micros.push_back(elapsed * 1e6);
        // The module's acknowledges are taken outside the measured frame.
        QCoreApplication::processEvents();
    }
    std::sort(micros.begin(), micros.end());
    state.counters["median_us"] = micros[micros.size() / 2];
    state.counters["p90_us"] = micros[micros.size() * 9 / 10];
}

void SendFrameOf8Characters(benchmark::State& state) {
    protocol_test::Simulator simulator({"--no-timing"});
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    TimeFrames(state, *form);
}

// The same frames to a bench's simulator through its bridge over SSH on loopback.
void SendFrameOf8CharactersThroughBridge(benchmark::State& state) {
    BenchOverSsh bench({"--no-timing"});
    auto form = ConnectedWindow(bench.Host());
    if (!bench.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no bench");
        return;
    }
    TimeFrames(state, *form);
    state.counters["real_sshd"] = bench.RealServer() ? 1 : 0;
}

// Downloads the chosen image once an iteration; its seconds in all.
double TimeDownloads(benchmark::State& state, TForm_Main& window) {
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer download;
        download.start();
        window.Button14Click(window.ui->Button14);
        seconds += double(download.nsecsElapsed()) / 1e9;
        while (window.Requests.PendingReplyBytes > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return seconds;
}

// Argument 0: to a simulator without the bus's timing (the host's own limit); 1: with it.
void DownloadOf64KiB(benchmark::State& state) {
    protocol_test::Simulator simulator(state.range(0) == 0 ? QStringList{"--no-timing"} : QStringList{});
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    ChooseImageOf64KiB(*form);
    const double seconds = TimeDownloads(state, *form);
    state.counters["bytes_per_s"] = double(state.iterations()) * 65536.0 / seconds;
}

// Argument 0: to the local simulator's virtual adapter; 1: to a bench's simulator through its
// bridge over SSH on loopback. Both with the bus's timing.
void DownloadOf4KiB(benchmark::State& state) {
    const bool remote = state.range(0) == 1;
    std::unique_ptr<protocol_test::Simulator> simulator;
    std::unique_ptr<BenchOverSsh> bench;
    if (remote)
        bench = std::make_unique<BenchOverSsh>(QStringList{});
    else
        simulator = std::make_unique<protocol_test::Simulator>(QStringList{});
    auto form = ConnectedWindow(remote ? bench->Host() : QStringList());
    if (!(remote ? bench->Ready() : simulator->Ready()) || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    ChooseImage(*form, 4096);
    const double seconds = TimeDownloads(state, *form);
    state.counters["seconds_per_4KiB"] = seconds / double(state.iterations());
    if (remote) state.counters["real_sshd"] = bench->RealServer() ? 1 : 0;
}

// Polls a bench's simulator (with the bus's timing) through its bridge at 10 ms for 60 s: a
// snapshot request that did not end in a whole snapshot is a snapshot lost. A tick that found the
// last request still out sends none (the poll then runs slower than 10 ms), which is counted apart.
void PollingAt10MsFor60sThroughBridge(benchmark::State& state) {
    BenchOverSsh bench(QStringList{});
    auto form = ConnectedWindow(bench.Host());
    if (!bench.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no bench");
        return;
    }
    TForm_Main* window = form.get();
    long completed = 0;
    long ticks = 0;
    long requests = 0;
    // After the window's own handler of the tick, which starts its count of ticks anew when it
    // sends a request.
    QObject::connect(window->Timer1, &QTimer::timeout, window, [window, &ticks, &requests] {
        ++ticks;
        if (window->FTDIUSB1->Enabled() && window->Requests.PollTicks == 0) ++requests;
    });
    window->FTDIUSB1->OnRxCount = [window, &completed](TFTDIUSB* sender) {
        const bool wasReading = window->Requests.ReadingVariables;
        window->FTDIUSB1RxCount(sender);
        if (wasReading && !window->Requests.ReadingVariables && window->Requests.ReplyIndex >= 50)
            ++completed;
    };
    window->Timer1->setInterval(10);
    for (auto _ : state) {
        window->ui->CheckBox9->setChecked(true);
        QEventLoop loop;
        QTimer::singleShot(60000, window, [&loop] { loop.quit(); });
        loop.exec();
        window->ui->CheckBox9->setChecked(false);
        // The last request's answer, if one is on its way, is not lost.
        QTest::qWait(200);
    }
    state.counters["ticks"] = double(ticks);
    state.counters["requests"] = double(requests);
    state.counters["snapshots"] = double(completed);
    state.counters["lost"] = double(std::max(0L, requests - completed));
    state.counters["real_sshd"] = bench.RealServer() ? 1 : 0;
}

void PollingAt1Ms(benchmark::State& state) {
    protocol_test::Simulator simulator(QStringList{}); // with the bus's timing
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    TForm_Main* window = form.get();
    long completed = 0;
    long ticks = 0;
    QObject::connect(window->Timer1, &QTimer::timeout, window, [&ticks] { ++ticks; });
    window->FTDIUSB1->OnRxCount = [window, &completed](TFTDIUSB* sender) {
        const bool wasReading = window->Requests.ReadingVariables;
        window->FTDIUSB1RxCount(sender);
        if (wasReading && !window->Requests.ReadingVariables && window->Requests.ReplyIndex >= 50)
            ++completed;
    };
    window->Timer1->setInterval(1);
    double seconds = 0;
    for (auto _ : state) {
        completed = 0;
        window->ui->CheckBox9->setChecked(true);
        QElapsedTimer polled;
        polled.start();
        // The application's own event loop (a test wait would sleep between its rounds).
        QEventLoop loop;
        QTimer::singleShot(5000, window, [&loop] { loop.quit(); });
        loop.exec();
        seconds = double(polled.nsecsElapsed()) / 1e9;
        window->ui->CheckBox9->setChecked(false);
    }
    state.counters["snapshots_per_s"] = double(completed) / seconds;
    state.counters["ticks"] = double(ticks);
}

// Scans from..to on the page "Bus" and returns the seconds the scan took (0 when it did not end).
double ScanBus(TForm_Main& form, int from, int to) {
    form.ui->SpinEdit22->SetValue(from);
    form.ui->SpinEdit23->SetValue(to);
    QElapsedTimer scan;
    scan.start();
    form.Button19Click(form.ui->Button19);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &form, [&form, &loop, &scan] {
        if (form.Bus.activity != TForm_Main::BusActivity::Scanning || scan.elapsed() > 60000) loop.quit();
    });
    check.start(1);
    loop.exec();
    return form.Bus.activity == TForm_Main::BusActivity::Scanning ? 0 : double(scan.nsecsElapsed()) / 1e9;
}

std::int64_t AllAnswers(const varnek::BusTable& table) {
    std::int64_t answers = 0;
    for (std::uint8_t address : table.addresses())
        answers += table.answers(address);
    return answers;
}

// The page "Bus" watching 32 modules at the fastest interval: snapshots a second over all of them.
void WatchingThirtyTwoModulesAt1Ms(benchmark::State& state) {
    QStringList modules;
    for (int address = 1; address <= 32; ++address)
        modules << QStringLiteral("--address") << QString::number(address);
    protocol_test::Simulator simulator(modules); // with the bus's timing
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    ScanBus(*form, 1, 32);
    if (form->BusModules->addresses().size() != 32) {
        state.SkipWithError("the scan did not find all 32 modules");
        return;
    }
    form->ui->SpinEdit21->SetValue(1);
    double seconds = 0;
    std::int64_t answered = 0;
    for (auto _ : state) {
        const std::int64_t before = AllAnswers(*form->BusModules);
        form->ui->CheckBox10->setChecked(true);
        QElapsedTimer watched;
        watched.start();
        QEventLoop loop;
        QTimer::singleShot(5000, form.get(), [&loop] { loop.quit(); });
        loop.exec();
        seconds = double(watched.nsecsElapsed()) / 1e9;
        form->ui->CheckBox10->setChecked(false);
        answered = AllAnswers(*form->BusModules) - before;
    }
    std::int64_t failures = 0;
    for (std::uint8_t address : form->BusModules->addresses())
        failures += form->BusModules->failures(address);
    state.counters["snapshots_per_s"] = double(answered) / seconds;
    state.counters["failures"] = double(failures);
}

// The page "Bus" scanning all 256 addresses of a bus with 3 modules.
void ScanOf256AddressesWith3Modules(benchmark::State& state) {
    protocol_test::Simulator simulator({"--address", "1", "--address", "5", "--address", "9"});
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    double seconds = 0;
    for (auto _ : state)
        seconds = ScanBus(*form, 0, 255);
    state.counters["seconds"] = seconds;
    state.counters["found"] = double(form->BusModules->addresses().size());
}

void ProcessorWhileWaiting(benchmark::State& state) {
    protocol_test::Simulator simulator({"--silent"}); // never answers
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const double processorBefore = ProcessorSeconds();
        QElapsedTimer wall;
        wall.start();
        // A wait gives up after 3 s; waiting again covers the 5 s.
        while (wall.elapsed() < 5000) {
            form->Requests.ReadingVariables = true;
            form->WaitForSnapshot();
        }
        share = (ProcessorSeconds() - processorBefore) / (double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["core_percent"] = share * 100.0;
}

// Connected to a module that answers, polling off, nothing clicked: what the link and the
// window's timers cost on their own over 5 s.
void ProcessorWhileConnectedIdle(benchmark::State& state) {
    protocol_test::Simulator simulator({"--no-timing"});
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    double share = 0;
    for (auto _ : state) {
        const double processorBefore = ProcessorSeconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(5000, form.get(), [&loop] { loop.quit(); });
        loop.exec();
        share = (ProcessorSeconds() - processorBefore) / (double(wall.nsecsElapsed()) / 1e9);
    }
    state.counters["core_percent"] = share * 100.0;
}

// Resident memory of a fresh connected window, and after one 64 KiB download with its log.
void ResidentMemoryAfterDownload(benchmark::State& state) {
    protocol_test::Simulator simulator({"--no-timing"});
    auto form = ConnectedWindow();
    if (!simulator.Ready() || !form->FTDIUSB1->Enabled()) {
        state.SkipWithError("no simulator");
        return;
    }
    ChooseImageOf64KiB(*form);
    double before = 0;
    double after = 0;
    for (auto _ : state) {
        QCoreApplication::processEvents();
        before = ResidentKiB();
        form->Button14Click(form->ui->Button14);
        while (form->Requests.PendingReplyBytes > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::processEvents();
        after = ResidentKiB();
    }
    state.counters["rss_before_kib"] = before;
    state.counters["rss_after_kib"] = after;
    state.counters["rss_added_kib"] = after - before;
}

} // namespace

BENCHMARK(SendFrameOf8Characters)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(DownloadOf64KiB)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(DownloadOf64KiB)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(SendFrameOf8CharactersThroughBridge)
    ->UseManualTime()
    ->Iterations(5000)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(DownloadOf4KiB)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(PollingAt1Ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WatchingThirtyTwoModulesAt1Ms)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanOf256AddressesWith3Modules)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProcessorWhileWaiting)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ProcessorWhileConnectedIdle)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ResidentMemoryAfterDownload)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Offscreen, with an adapter directory of its own so no other simulator is found.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtimeDir;
    scratch = &runtimeDir;
    QFile::setPermissions(runtimeDir.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtimeDir.path().toLocal8Bit());
    QApplication application(argc, argv);
    varnek::SetErrorPresenter(
        [](const QString&, const QString& text) { qWarning("error box: %s", qPrintable(text)); });
    // A minute long: only when asked for (bench/report --long).
    if (qEnvironmentVariableIntValue("VARNEK_BENCH_LONG") == 1)
        benchmark::RegisterBenchmark("PollingAt10MsFor60sThroughBridge", PollingAt10MsFor60sThroughBridge)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
