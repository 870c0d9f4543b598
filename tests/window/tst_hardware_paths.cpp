// The program through the two real paths to an adapter of ours: an emulated FTDI chip reached
// through the real libftdi1 and listed as sysfs would list it, and an adapter the kernel's
// serial driver has, reached at the system-call seam of the tty backend, where a double of the
// driver shows what a pseudo-terminal cannot: the parity bit of each character and whether a
// line change waited for the transmitter. What both paths must do is one table with a row per
// path (every command's ninth bits on the wire, a snapshot in the window); the rest belongs to
// one path: the device list, opening by serial number, busy adapters and kernel drivers, a
// download and an unplug during it through libftdi1; the tty's open, a stalled output queue, a
// purge between poll and read and a pull-out. Each wire runs into the simulator's module logic.
#include "link/driver/D2XX.h"
#include "link/driver/DriverLog.h"
#include "link/driver/usb/UsbSerialBackend.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "module/AdapterReport.h"
#include "testing/FarEnd.h"
#include "testing/KernelSerialDouble.h"
#include "testing/ModuleOnWire.h"
#include "testing/usb/EmulatedUsb.h"
#include "testing/usb/EmulatedUsbDevices.h"
#include "tst_window_fixture.h"
#include "ui_Form_Main.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"
#include "window/OpenDialog.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

namespace driver = varnek::driver;
namespace usb = varnek::usb;
using protocol_test::ModuleOnWire;
using varnek::testing::KernelSerialDouble;

namespace {

using Window = window_test::ProgramWindow;

// One adapter of ours on one of the two paths, the only adapter the window finds, with the
// far end of its wire in reach.
class AdapterPath {
public:
    virtual ~AdapterPath() = default;
    virtual void SetPickupDelay(std::chrono::microseconds delay) = 0;
    virtual void SetTransferLatency(std::chrono::microseconds latency) = 0;
    virtual void SetFarEnd(usb::FarEnd farEnd) = 0;
    virtual std::vector<usb::WireCharacter> Wire() = 0;
    virtual void ClearWire() = 0;
};

// An emulated chip that no kernel driver has: the program's USB backend lists it from the
// emulated bus and opens it through libftdi1.
class EmulatedChipPath final : public AdapterPath {
public:
    ~EmulatedChipPath() override { usb::SetFarEnd(chip_, {}); }
    void SetPickupDelay(std::chrono::microseconds delay) override { usb::SetPickupDelay(delay); }
    void SetTransferLatency(std::chrono::microseconds latency) override { usb::SetTransferLatency(latency); }
    void SetFarEnd(usb::FarEnd farEnd) override { usb::SetFarEnd(chip_, std::move(farEnd)); }
    std::vector<usb::WireCharacter> Wire() override { return usb::Wire(chip_); }
    void ClearWire() override { usb::ClearWire(chip_); }

private:
    const int chip_ = usb::AddChip({});
};

constexpr char ttyPath[] = "/dev/ttyUSB7";

// One adapter of ours with ftdi_sio bound and its tty, reached through the double; the
// program's USB backend in every other respect.
class KernelSerialPath final : public AdapterPath {
public:
    KernelSerialDouble kernel{ttyPath};

    KernelSerialPath() {
        previousSource_ = driver::InstallUsbSerialDeviceSource([] {
            driver::UsbSerialDevice device;
            device.description = "Varnek RS485";
            device.serial = "TTY0001";
            device.busNumber = 1;
            device.deviceNumber = 4;
            device.driver = "ftdi_sio";
            device.ttyPath = ttyPath;
            return std::vector<driver::UsbSerialDevice>{device};
        });
        previousBackends_ = driver::InstallBackends({&backend_});
    }
    ~KernelSerialPath() override {
        kernel.SetFarEnd({});
        driver::InstallBackends(previousBackends_);
        driver::InstallUsbSerialDeviceSource(previousSource_);
    }
    void SetPickupDelay(std::chrono::microseconds delay) override { kernel.SetPickupDelay(delay); }
    void SetTransferLatency(std::chrono::microseconds latency) override {
        kernel.SetTransferLatency(latency);
    }
    void SetFarEnd(usb::FarEnd farEnd) override { kernel.SetFarEnd(std::move(farEnd)); }
    std::vector<usb::WireCharacter> Wire() override { return kernel.Wire(); }
    void ClearWire() override { kernel.ClearWire(); }

private:
    driver::UsbSerialBackend backend_{kernel};
    driver::UsbSerialDeviceSource previousSource_;
    std::vector<driver::AdapterBackend*> previousBackends_;
};

enum class Path { EmulatedChip, KernelSerial };

std::unique_ptr<AdapterPath> MakePath(int path) {
    if (Path(path) == Path::EmulatedChip) return std::make_unique<EmulatedChipPath>();
    return std::make_unique<KernelSerialPath>();
}

// A column "path" with a row for each of the two paths.
void AddRowPerPath() {
    QTest::addColumn<int>("path");
    QTest::newRow("chip through libftdi1") << int(Path::EmulatedChip);
    QTest::newRow("tty") << int(Path::KernelSerial);
}

} // namespace

class HardwarePathsTest : public QObject {
    Q_OBJECT
    usb::EmulatedUsbDeviceSource devices_; // the program's USB backend lists the emulated bus

private slots:
    void init() {
        usb::RemoveAllChips();
        usb::SetTransferLatency(std::chrono::microseconds(0));
        usb::SetPickupDelay(std::chrono::microseconds(100));
    }

    // Both paths.

    // The frame sender changes parity right after each write; the backend waits for the chip's
    // transmitter (libftdi1) or for the tty's transmitter to be empty (every line change), so
    // every character leaves with the parity it was written with.
    void everyCommandCarriesItsNinthBits_data() {
        QTest::addColumn<int>("path");
        QTest::addColumn<int>("transferLatencyMicroseconds");
        QTest::addColumn<int>("pickupDelayMicroseconds");
        QTest::newRow("chip through libftdi1, fast bus") << int(Path::EmulatedChip) << 0 << 100;
        QTest::newRow("chip through libftdi1, slow chip") << int(Path::EmulatedChip) << 0 << 5000;
        QTest::newRow("chip through libftdi1, slow bus") << int(Path::EmulatedChip) << 500 << 100;
        QTest::newRow("tty, fast chip") << int(Path::KernelSerial) << 0 << 100;
        QTest::newRow("tty, slow chip") << int(Path::KernelSerial) << 0 << 5000;
    }
    void everyCommandCarriesItsNinthBits() {
        QFETCH(int, path);
        QFETCH(int, transferLatencyMicroseconds);
        QFETCH(int, pickupDelayMicroseconds);
        const auto adapter = MakePath(path);
        adapter->SetTransferLatency(std::chrono::microseconds(transferLatencyMicroseconds));
        adapter->SetPickupDelay(std::chrono::microseconds(pickupDelayMicroseconds));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        adapter->ClearWire();
        const std::uint8_t start[] = {0x00, 0x01, 0x00};
        const std::uint8_t byte[] = {0x00, 0x0B, 0x01, 0x5A};
        w.form->SendFrame(0x01, start, sizeof(start));
        w.form->SendFrame(0xFE, byte, sizeof(byte));
        w.form->SendFrame(0x01, start, sizeof(start));
        QTRY_COMPARE_WITH_TIMEOUT(protocol_test::WireText(adapter->Wire()),
                                  QStringLiteral("01M 00 01 00 01 FEM 00 0B 01 5A 66 01M 00 01 00 01"),
                                  10000);
    }

    // The reply arrives through the link's engine (libftdi1) or the tty's reader thread.
    void snapshotFillsTheWindow_data() { AddRowPerPath(); }
    void snapshotFillsTheWindow() {
        QFETCH(int, path);
        ModuleOnWire module({false, 0x42, 0x81});
        const auto adapter = MakePath(path);
        adapter->SetFarEnd(std::ref(module));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        w.ui().Button9->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->Requests.ReadingVariables, 10000);
        const QStringList values = w.ui().Label_Memory->text().split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(values.size() >= 50, qPrintable(w.ui().Label_Memory->text()));
        QCOMPARE(values[0], QStringLiteral("06"));
        QCOMPARE(values[3], QStringLiteral("42"));
        QCOMPARE(values[5], QStringLiteral("81"));
        QVERIFY(!w.ui().IMG_LED_O7->isHidden() && w.ui().IMG_LED_O3->isHidden());
        QVERIFY(w.errorBoxes.isEmpty());
        w.Close();
    }

    // The chip through libftdi1 only.

    void deviceListJoinsTheAttachedChips() {
        usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0001"});
        usb::AddChip({usb::ChipType::FT230X, "Varnek RS485", "VUSB0002", /*unreadableStrings=*/true});
        usb::AddChip({usb::ChipType::FT230X, "Other", "VUSB0003"});
        TFTDIUSB link;
        QCOMPARE(link.Device_Count(), 3u); // and no virtual adapters in the test's own folder
        QCOMPARE(link.DeviceDescription(0), QStringLiteral("Varnek RS485"));
        QCOMPARE(link.DeviceSerialNumber(0), QStringLiteral("VUSB0001"));
        QCOMPARE(link.DeviceDescription(1), QString()); // listed, without texts
        QCOMPARE(link.DeviceSerialNumber(1), QString());
        QCOMPARE(link.DeviceDescription(2), QStringLiteral("Other"));
        usb::Unplug(0);
        QCOMPARE(link.Device_Count(), 2u);
        QCOMPARE(link.DeviceSerialNumber(1), QStringLiteral("VUSB0003"));
    }

    // A simulator left running offers a virtual adapter with our description: an adapter
    // plugged in beside it is listed first, and so the scan opens it, not the simulator's.
    void realAdapterComesBeforeAVirtualOne() {
        FarEnd simulator("Varnek RS485", "VSIM0001");
        QVERIFY(simulator.Listening());
        const int chip = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0001"});
        {
            TFTDIUSB link;
            QCOMPARE(link.Device_Count(), 2u);
            QCOMPARE(link.DeviceSerialNumber(0), QStringLiteral("VUSB0001"));
            QCOMPARE(link.DeviceSerialNumber(1), QStringLiteral("VSIM0001"));
        }
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        QCOMPARE(w.form->FTDIUSB1->Device_Serial(), QStringLiteral("VUSB0001"));
        QVERIFY(usb::Claimed(chip));
        QVERIFY(!simulator.Held());
        w.Close();
    }

    void openBySerialNumberAsTheChipSeesIt() {
        usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0001"});
        const int chip = usb::AddChip({usb::ChipType::FT230X, "Varnek RS485", "VUSB0002"});
        TFTDIUSB link;
        link.SetDevice_Number(1);
        link.SetBaudrate(750000);
        link.SetEnabled(true);
        QVERIFY(link.Enabled());
        QVERIFY(usb::Claimed(chip));
        QVERIFY(!usb::Claimed(0));
        const usb::ChipSettings settings = usb::Settings(chip);
        QCOMPARE(settings.baud, 750000u);
        QCOMPARE(settings.latency, 2);
        QCOMPARE(settings.dataBits, 8);
        QCOMPARE(settings.parity, 0);
        QCOMPARE(settings.stopBits, 1); // the comm state's one and a half
        QVERIFY(settings.resets >= 1);
        QVERIFY(settings.transmitPurges >= 1 && settings.receivePurges >= 1);
        link.SetBaudrate(625000);
        QCOMPARE(usb::Settings(chip).baud, 631579u); // what the chip really runs at
        // Held by us: a second open is refused, as the adapter of another program would be.
        const FT_HANDLE second = FT_W32_CreateFile(
            "VUSB0002", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
        QCOMPARE(second, INVALID_HANDLE_VALUE);
        link.SetEnabled(false);
        QVERIFY(!usb::Claimed(chip)); // given back
    }

    // The diagnostic listing and the window's scans open nothing: each adapter's texts come
    // from the device list. The listing says how each would be reached and which are not ours.
    void listingOpensNothing() {
        const int ours = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "FREE1"});
        const int foreign = usb::AddChip({usb::ChipType::FT230X, "FT230X Basic UART", "OTHER2"});
        usb::ChipDescription withDriver{usb::ChipType::FT232R, "Varnek RS485", "KERNEL3"};
        withDriver.kernelDriver = true;
        const int kernel = usb::AddChip(withDriver);
        std::ostringstream report;
        varnek::WriteAdapterReport(report);
        {
            Window w;
            usb::Unplug(ours); // only our adapter would ever be opened: keep the scan from it
            w.form->Timer2Timer(w.form->Timer2);
            QCOMPARE(w.Label(), QStringLiteral("USB-Modul:"));
        }
        for (int chip : {ours, foreign, kernel})
            QCOMPARE(usb::Opens(chip), 0);
        QCOMPARE(usb::Detaches(kernel), 0);
        const QStringList lines = QString::fromStdString(report.str()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].contains(u"FREE1") && lines[1].contains(u"usb 1:2") && lines[1].endsWith(u"free"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(u"\"FT230X Basic UART\"") && lines[2].endsWith(u"not ours"),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].contains(u"kernel driver ftdi_sio") && lines[3].endsWith(u"busy"),
                 qPrintable(lines[3]));
    }

    // An adapter a kernel driver has, but which made no serial device, stays that driver's:
    // the scan passes it over, detaches nothing and opens the next one.
    void adapterOfAKernelDriverIsPassedOverAndNotDetached() {
        usb::ChipDescription withDriver{usb::ChipType::FT232R, "Varnek RS485", "KERNEL1"};
        withDriver.kernelDriver = true;
        const int kernel = usb::AddChip(withDriver);
        const int free = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "FREE2"});
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (FREE2)"));
        QVERIFY(usb::Claimed(free));
        QVERIFY(!usb::Claimed(kernel));
        QCOMPARE(usb::Detaches(kernel), 0);
        QCOMPARE(usb::Detaches(free), 0);
    }

    // Only our adapters are named to the program's refusal reporter (the window's program
    // prints it on standard error), once per cause however often they are tried, with both
    // remedies.
    void permissionLineOnlyForOurAdapters() {
        usb::ChipDescription denied{usb::ChipType::FT230X, "Varnek RS485", "DENIED1"};
        denied.noPermission = true;
        usb::ChipDescription foreignDenied{usb::ChipType::FT230X, "Other", "DENIED2"};
        foreignDenied.noPermission = true;
        usb::AddChip(foreignDenied);
        usb::AddChip(denied);
        QStringList errorLines;
        const driver::RefusalReporter previousReporter =
            driver::installRefusalReporter([&errorLines](const std::string& message) {
                errorLines.append(QString::fromStdString(message));
            });
        {
            Window w;
            w.form->Timer2Timer(w.form->Timer2);
            w.form->Timer2Timer(w.form->Timer2);
            QVERIFY(!w.form->FTDIUSB1->Enabled());
        }
        driver::installRefusalReporter(previousReporter);
        QCOMPARE(errorLines.size(), 1);
        QVERIFY(errorLines[0].contains(u"Varnek RS485") && errorLines[0].contains(u"no permission"));
        QVERIFY(errorLines[0].contains(u"70-varnek-rs485.rules") && errorLines[0].contains(u"dialout"));
    }

    void adapterHeldByAnotherProgramIsPassedOver() {
        usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "BUSY1", false, false, /*heldElsewhere=*/true});
        const int free = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "FREE2"});
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (FREE2)"));
        QVERIFY(usb::Claimed(free));
    }

    void downloadEndsUpInProgramMemory() {
        const int chip = usb::AddChip({});
        ModuleOnWire module;
        usb::SetFarEnd(chip, std::ref(module));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        QByteArray image(1024, Qt::Uninitialized);
        for (int i = 0; i < image.size(); ++i)
            image[i] = char((i * 7 + 3) & 0xFF);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(image);
        }
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        w.form->OpenDialog->TestChooser = [path](const TOpenDialog&) { return path; };
        w.ui().Button4->click(); // memory open for writing
        QTRY_COMPARE_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes, 0, 10000);
        w.ui().Button14->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes, 0, 60000);
        QCOMPARE(module.Program(image.size()), image);
        QVERIFY(w.errorBoxes.isEmpty());
        usb::SetFarEnd(chip, {});
    }

    // Unplugged in the middle of a download: one disconnection, the search resumes, and the
    // adapter plugged in again is found by a later scan.
    void unplugDuringADownloadDisconnectsOnceAndReconnects() {
        const int chip = usb::AddChip({});
        ModuleOnWire module;
        usb::SetFarEnd(chip, std::ref(module));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("image.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(8192, char(0x5A)));
        }
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        w.form->OpenDialog->TestChooser = [path](const TOpenDialog&) { return path; };
        w.ui().Button4->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.form->Requests.PendingReplyBytes, 0, 10000);
        // The download pumps messages while it runs: unplug from inside it.
        QTimer::singleShot(50, w.form.get(), [chip] { usb::Unplug(chip); });
        w.ui().Button14->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.disconnects, 1, 10000);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul:"));
        QVERIFY(w.form->Timer2->isActive());
        QVERIFY(!w.form->FTDIUSB1->Enabled());
        QTest::qWait(300);
        QCOMPARE(w.disconnects, 1);
        usb::SetFarEnd(chip, {});

        usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0001"});
        QTRY_COMPARE_WITH_TIMEOUT(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (VUSB0001)"), 10000);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        QCOMPARE(w.disconnects, 1);
    }

    // The tty only.

    // The scan opens the adapter through its tty for this program alone, with low latency, and
    // the baud rate the check box asks for (the chip runs 625000 as 631579).
    void openSetsTheLineThroughTheTty() {
        KernelSerialPath rig;
        {
            Window w;
            w.form->Timer2Timer(w.form->Timer2);
            QCOMPARE(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (TTY0001)"));
            QVERIFY(w.form->FTDIUSB1->Enabled());
            QVERIFY(rig.kernel.exclusive());
            QVERIFY(rig.kernel.lowLatency());
            QCOMPARE(rig.kernel.chipBaud(), 750000u);
            w.ui().CB_AT89LP4052->setChecked(true);
            QCOMPARE(rig.kernel.chipBaud(), 631579u);
            // Held by us: a second open is refused.
            const FT_HANDLE second = FT_W32_CreateFile(
                "TTY0001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
            QCOMPARE(second, INVALID_HANDLE_VALUE);
            QCOMPARE(rig.kernel.openDescriptors(), 1);
        }
        QCOMPARE(rig.kernel.openDescriptors(), 0); // let go at close
    }

    // A wedged adapter whose transmit path stalls (the kernel's output queue never empties)
    // does not freeze the window in a frame's line changes: each waits out the write limit,
    // then the stale bytes are purged, so they never leave with a later setting either. If a
    // change waited for the queue, a watchdog frees the chip after 30 s and the test fails.
    // The purged bytes had been reported written: they count as not sent, the rest of their
    // frame (or the frame whose opening change purged them) does not follow them into the
    // line, and the frame sender says which frame lost them.
    void stalledAdapterDoesNotHoldTheWindow_data() {
        QTest::addColumn<bool>("stallAfterAddress");
        QTest::addColumn<bool>("previousFrameCut");
        QTest::addColumn<QString>("wireAfterRelease");
        // The address byte waits under mark parity and is purged at the change to space.
        QTest::newRow("stalled before the address byte left") << false << false << "01M 00 01 00 01";
        // The first frame's address byte has left; its body is purged at the next frame's
        // change to mark, and that frame is not sent.
        QTest::newRow("stalled after the address byte left") << true << true << "01M 01M 00 01 00 01";
    }
    void stalledAdapterDoesNotHoldTheWindow() {
        QFETCH(bool, stallAfterAddress);
        QFETCH(bool, previousFrameCut);
        QFETCH(QString, wireAfterRelease);
        KernelSerialPath rig;
        // Long enough that the body of a frame still waits when the frame sender returns.
        rig.kernel.SetPickupDelay(std::chrono::milliseconds(300));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        rig.kernel.ClearWire();
        const std::uint8_t start[] = {0x00, 0x01, 0x00};
        if (stallAfterAddress) w.form->SendFrame(0x01, start, sizeof(start));
        rig.kernel.HoldTransmit(true);
        std::mutex mutex;
        std::condition_variable finished;
        bool sent = false, freedByWatchdog = false;
        std::thread watchdog([&] {
            std::unique_lock lock(mutex);
            if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return sent; })) {
                freedByWatchdog = true;
                rig.kernel.HoldTransmit(false);
            }
        });
        const std::uint32_t incompleteBefore = w.form->IncompleteWrites;
        w.form->SendFrame(0x01, start, sizeof(start));
        {
            std::lock_guard lock(mutex);
            sent = true;
        }
        finished.notify_one();
        watchdog.join();
        QVERIFY2(!freedByWatchdog, "a line change waited for the stalled output queue");
        QVERIFY2(w.form->IncompleteWrites > incompleteBefore, "purged bytes counted as sent");
        QCOMPARE(w.form->PreviousFrameCut, previousFrameCut);
        QCOMPARE(w.form->FTDIUSB1->Parity(), Parity_SPACE);
        rig.kernel.HoldTransmit(false);
        w.form->SendFrame(0x01, start, sizeof(start));
        QTRY_COMPARE_WITH_TIMEOUT(protocol_test::WireText(rig.kernel.Wire()), wireAfterRelease, 10000);
    }

    // A byte that a purge takes between the reader's poll and its read leaves the read with
    // nothing: the line returns at once (VMIN = VTIME = 0), so the read gives 0, which without
    // POLLHUP is no hang-up. The window keeps its link and the module still answers.
    void byteTakenBetweenPollAndReadIsNoHangUp() {
        KernelSerialPath rig;
        ModuleOnWire module({false, 0x42, 0x81});
        rig.kernel.SetFarEnd(std::ref(module));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        rig.kernel.PurgeBetweenNextPollAndRead();
        rig.kernel.Receive({0x55});
        QTRY_VERIFY_WITH_TIMEOUT(rig.kernel.purgeBetweenPollAndReadDone(), 10000);
        QTest::qWait(300);
        QCOMPARE(w.disconnects, 0);
        QCOMPARE(w.form->LinkLosses, 0u);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        w.ui().Button9->click();
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->Requests.ReadingVariables, 10000);
        const QStringList values = w.ui().Label_Memory->text().split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(values.size() >= 50, qPrintable(w.ui().Label_Memory->text()));
        QCOMPARE(values[3], QStringLiteral("42"));
        QCOMPARE(w.disconnects, 0);
        w.Close();
        rig.kernel.SetFarEnd({});
    }

    // Pulled out: the tty hangs up; exactly one disconnection and the search resumes.
    void pullOutDisconnectsOnce() {
        KernelSerialPath rig;
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        rig.kernel.Unplug();
        QTRY_COMPARE_WITH_TIMEOUT(w.disconnects, 1, 10000);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul:"));
        QVERIFY(w.form->Timer2->isActive());
        QVERIFY(!w.form->FTDIUSB1->Enabled());
        QTest::qWait(300);
        QCOMPARE(w.disconnects, 1);
        QCOMPARE(rig.kernel.openDescriptors(), 0);
    }
};

QTEST_MAIN(HardwarePathsTest)
#include "tst_hardware_paths.moc"
