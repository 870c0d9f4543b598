// Figures of the two paths to a real adapter, with a stated cost per USB transfer (the argument,
// in microseconds): through libftdi1 on an emulated FT232R, and through the kernel's serial
// driver at the tty backend's system-call seam (its double); both wires run into the module
// logic. One 8-character frame and how much of it is the wait for the chip's transmitter before
// each parity change, a 4 KiB download, and the device list of one scan.
#include "link/driver/usb/UsbSerialBackend.h"
#include "protocol/Frame.h"
#include "testing/KernelSerialDouble.h"
#include "testing/ModuleOnWire.h"
#include "testing/usb/EmulatedUsb.h"
#include "testing/usb/EmulatedUsbDevices.h"
#include "ui_Form_Main.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"
#include "window/OpenDialog.h"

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

enum class Path { Libftdi, Tty };

// The tty path: one adapter of ours that ftdi_sio has, reached through the driver's double.
struct TtyPath {
    varnek::testing::KernelSerialDouble kernel{"/dev/ttyUSB0"};
    varnek::driver::UsbSerialBackend backend{kernel};
    varnek::driver::UsbSerialDeviceSource previousSource;
    std::vector<varnek::driver::AdapterBackend*> previousBackends;

    explicit TtyPath(std::int64_t latencyMicroseconds) {
        kernel.SetTransferLatency(std::chrono::microseconds(latencyMicroseconds));
        kernel.SetPickupDelay(std::chrono::microseconds(250)); // as the emulated chip's
        previousSource = varnek::driver::InstallUsbSerialDeviceSource([] {
            varnek::driver::UsbSerialDevice device{"Varnek RS485", "TTY0001",     1, 2,
                                                   "ftdi_sio",     "/dev/ttyUSB0"};
            return std::vector<varnek::driver::UsbSerialDevice>{device};
        });
        previousBackends = varnek::driver::InstallBackends({&backend});
    }
    ~TtyPath() {
        varnek::driver::InstallBackends(previousBackends);
        varnek::driver::InstallUsbSerialDeviceSource(previousSource);
    }
};

struct Bench {
    protocol_test::ModuleOnWire module;
    std::unique_ptr<TtyPath> tty;
    std::unique_ptr<TForm_Main> form;
    int chip = -1;

    Bench(std::int64_t latencyMicroseconds, Path path) {
        usb::RemoveAllChips();
        usb::SetTransferLatency(std::chrono::microseconds(latencyMicroseconds));
        if (path == Path::Tty) {
            tty = std::make_unique<TtyPath>(latencyMicroseconds);
            tty->kernel.SetFarEnd(std::ref(module));
        } else {
            chip = usb::AddChip({});
            usb::SetFarEnd(chip, std::ref(module));
        }
        form = std::make_unique<TForm_Main>();
        form->Timer2Timer(form->Timer2);
    }
    ~Bench() {
        form.reset();
        if (chip >= 0) usb::SetFarEnd(chip, {});
        if (tty) tty->kernel.SetFarEnd({});
    }
};

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void FrameOf8Characters(benchmark::State& state, Path path) {
    Bench bench(state.range(0), path);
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
    // The parity change less its transfers (SET_DATA; on the tty path also the driver's one
    // status request): the wait for the transmitter.
    const double transfers = path == Path::Tty ? 2.0 : 1.0;
    state.counters["drain_median_us"] = Median(parityChanges) - transfers * double(state.range(0));
    if (path == Path::Libftdi)
        state.counters["status_polls_per_frame"] =
            double(usb::StatusPolls() - pollsBefore) / (2.0 * double(state.iterations()));
}

void DownloadOf4KiB(benchmark::State& state, Path path) {
    Bench bench(state.range(0), path);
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
        while (bench.form->Requests.PendingReplyBytes > 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        seconds += double(download.nsecsElapsed()) / 1e9;
    }
    state.counters["seconds_per_4KiB"] = seconds / double(state.iterations());
    state.counters["bytes_per_s"] = double(state.iterations()) * 4096.0 / seconds;
}

// One scan's device list: two chips on the bus, their texts as the device list gives them.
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

BENCHMARK_CAPTURE(FrameOf8Characters, libftdi, Path::Libftdi)
    ->Arg(0)
    ->Arg(125)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(FrameOf8Characters, tty, Path::Tty)
    ->Arg(0)
    ->Arg(125)
    ->Arg(1000)
    ->UseManualTime()
    ->Iterations(300)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(DownloadOf4KiB, libftdi, Path::Libftdi)
    ->Arg(0)
    ->Arg(125)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(DownloadOf4KiB, tty, Path::Tty)
    ->Arg(0)
    ->Arg(125)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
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
    usb::EmulatedUsbDeviceSource devices; // the libftdi1 path's chips, as sysfs would list them
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
