// Figures of the real path through libftdi1 on an emulated FT232R whose wire runs into the
// module logic, with a stated cost per USB transfer (the argument, in microseconds): one
// 8-character frame and how much of it is the wait for the chip's transmitter before each
// parity change, a 4 KiB download, and the device list of one scan.
#include "link/testing/usb/EmulatedUsb.h"
#include "protocol/Frame.h"
#include "tst_module_on_wire.h"
#include "ui_main.h"
#include "window/ErrorBox.h"
#include "window/OpenDialog.h"
#include "window/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>

namespace usb = varnek::usb;

namespace {

QTemporaryDir* scratch = nullptr;

struct Bench {
    protocol_test::ModuleOnWire module;
    std::unique_ptr<TForm_Main> form;
    int chip;

    explicit Bench(std::int64_t latencyMicroseconds) {
        usb::RemoveAllChips();
        usb::SetTransferLatency(std::chrono::microseconds(latencyMicroseconds));
        chip = usb::AddChip({});
        usb::SetFarEnd(chip, std::ref(module));
        ResetProtocolState();
        form = std::make_unique<TForm_Main>();
        form->Timer2Timer(form->Timer2);
    }
    ~Bench() {
        form.reset();
        usb::SetFarEnd(chip, {});
    }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void FrameOf8Characters(benchmark::State& state) {
    Bench bench(state.range(0));
    if (!bench.form->FTDIUSB1->Enabled()) {
        state.SkipWithError("the emulated adapter did not open");
        return;
    }
    TFTDIUSB& link = *bench.form->FTDIUSB1;
    const auto body = varnek::ProgramByteBody(0x23, 0x01, 0xAB);
    std::vector<double> frames, parityChanges;
    const long pollsBefore = usb::StatusPolls();
    for (auto _ : state) {
        QElapsedTimer frame;
        frame.start();
        bench.form->SendFrame(1, body.Bytes(), body.Count());
        const double seconds = double(frame.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        frames.push_back(seconds * 1e6);
        // One parity change after a write, alone: the drain plus the SET_DATA transfer.
        const std::uint8_t address = 0xFE;
        link.SetParity(Parity_MARK);
        link.WriteData(1, &address);
        QElapsedTimer change;
        change.start();
        link.SetParity(Parity_SPACE);
        parityChanges.push_back(double(change.nsecsElapsed()) / 1e3);
        QCoreApplication::processEvents();
    }
    state.counters["frame_median_us"] = Median(frames);
    state.counters["parity_change_median_us"] = Median(parityChanges);
    // The parity change less its one SET_DATA transfer: the wait for the transmitter.
    state.counters["drain_median_us"] = Median(parityChanges) - double(state.range(0));
    state.counters["status_polls_per_frame"] =
        double(usb::StatusPolls() - pollsBefore) / (2.0 * double(state.iterations()));
}

void DownloadOf4KiB(benchmark::State& state) {
    Bench bench(state.range(0));
    if (!bench.form->FTDIUSB1->Enabled()) {
        state.SkipWithError("the emulated adapter did not open");
        return;
    }
    const QString image = scratch->filePath(QStringLiteral("image.bin"));
    {
        QFile file(image);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(4096, '\x5A'));
    }
    bench.form->OpenDialog->TestChooser = [image](const TOpenDialog&) { return image; };
    double seconds = 0;
    for (auto _ : state) {
        QElapsedTimer download;
        download.start();
        bench.form->Button14Click(bench.form->ui->Button14);
        while (PendingReplyBytes > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        seconds += double(download.nsecsElapsed()) / 1e9;
    }
    state.counters["seconds_per_4KiB"] = seconds / double(state.iterations());
    state.counters["bytes_per_s"] = double(state.iterations()) * 4096.0 / seconds;
}

// One scan's device list: two chips on the bus, each opened to read its strings.
void ScanListing(benchmark::State& state) {
    usb::RemoveAllChips();
    usb::SetTransferLatency(std::chrono::microseconds(state.range(0)));
    usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0001"});
    usb::AddChip({usb::ChipType::FT230X, "Other", "VUSB0002"});
    TFTDIUSB link;
    for (auto _ : state)
        benchmark::DoNotOptimize(link.Device_Count());
}

} // namespace

BENCHMARK(FrameOf8Characters)
    ->Arg(0)
    ->Arg(125)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(DownloadOf4KiB)->Arg(0)->Arg(125)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ScanListing)->Arg(0)->Arg(125)->Arg(1000)->Iterations(50)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime; // no virtual adapters of other programs in the listing
    QFile::setPermissions(runtime.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication application(argc, argv);
    QTemporaryDir directory;
    scratch = &directory;
    varnek::SetErrorPresenter([](const QString&, const QString&) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
