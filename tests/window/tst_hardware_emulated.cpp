// The program through the real libftdi1 and emulated FTDI chips, listed as sysfs would list
// them: the device list, opening by serial number, a busy adapter, one a kernel driver has, the open sequence
// as the chip sees it, every command's ninth bits on the wire, replies through the engine, a snapshot in the
// window, a download, and an unplug during a download. The chip's wire runs into the simulator's module
// logic.
#include "app/AdapterReport.h"
#include "link/driver/D2XX.h"
#include "testing/FarEnd.h"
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
#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>

namespace usb = varnek::usb;
using protocol_test::ModuleOnWire;

namespace {

using Window = window_test::ProgramWindow;

} // namespace

class HardwareEmulatedTest : public QObject {
    Q_OBJECT
    usb::EmulatedUsbDeviceSource devices_; // the program's USB backend lists the emulated bus

private slots:
    void init() {
        usb::RemoveAllChips();
        usb::SetTransferLatency(std::chrono::microseconds(0));
        usb::SetPickupDelay(std::chrono::microseconds(100));
    }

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

    // Only our adapters are named on standard error, once per cause however often they are
    // tried, with both remedies.
    void permissionLineOnlyForOurAdapters() {
        usb::ChipDescription denied{usb::ChipType::FT230X, "Varnek RS485", "DENIED1"};
        denied.noPermission = true;
        usb::ChipDescription foreignDenied{usb::ChipType::FT230X, "Other", "DENIED2"};
        foreignDenied.noPermission = true;
        usb::AddChip(foreignDenied);
        usb::AddChip(denied);
        QTemporaryDir dir;
        const QString errorsPath = dir.filePath(QStringLiteral("stderr.txt"));
        std::fflush(stderr);
        const int savedErrors = ::dup(STDERR_FILENO);
        QVERIFY(std::freopen(errorsPath.toLocal8Bit().constData(), "w", stderr) != nullptr);
        {
            Window w;
            w.form->Timer2Timer(w.form->Timer2);
            w.form->Timer2Timer(w.form->Timer2);
            QVERIFY(!w.form->FTDIUSB1->Enabled());
        }
        std::fflush(stderr);
        ::dup2(savedErrors, STDERR_FILENO);
        ::close(savedErrors);
        QFile errors(errorsPath);
        QVERIFY(errors.open(QIODevice::ReadOnly));
        const QStringList errorLines = QString::fromUtf8(errors.readAll()).split(u'\n', Qt::SkipEmptyParts);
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

    // The frame sender changes parity right after each write; the backend waits for the chip's
    // transmitter, so every byte leaves with the parity it was written with.
    void everyCommandCarriesItsNinthBits_data() {
        QTest::addColumn<int>("transferLatencyMicroseconds");
        QTest::addColumn<int>("pickupDelayMicroseconds");
        QTest::newRow("fast bus") << 0 << 100;
        QTest::newRow("slow chip") << 0 << 5000;
        QTest::newRow("slow bus") << 500 << 100;
    }
    void everyCommandCarriesItsNinthBits() {
        QFETCH(int, transferLatencyMicroseconds);
        QFETCH(int, pickupDelayMicroseconds);
        usb::SetTransferLatency(std::chrono::microseconds(transferLatencyMicroseconds));
        usb::SetPickupDelay(std::chrono::microseconds(pickupDelayMicroseconds));
        const int chip = usb::AddChip({});
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        usb::ClearWire(chip);
        const std::uint8_t start[] = {0x00, 0x01, 0x00};
        const std::uint8_t byte[] = {0x00, 0x0B, 0x01, 0x5A};
        w.form->SendFrame(0x01, start, sizeof(start));
        w.form->SendFrame(0xFE, byte, sizeof(byte));
        w.form->SendFrame(0x01, start, sizeof(start));
        QTRY_COMPARE_WITH_TIMEOUT(protocol_test::WireText(chip),
                                  QStringLiteral("01M 00 01 00 01 FEM 00 0B 01 5A 66 01M 00 01 00 01"),
                                  10000);
    }

    void snapshotArrivesThroughTheEngineAndFillsTheWindow() {
        const int chip = usb::AddChip({});
        ModuleOnWire module({false, 0x42, 0x81});
        usb::SetFarEnd(chip, std::ref(module));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        w.ui().Button9->click();
        QTRY_VERIFY_WITH_TIMEOUT(!ReadingVariables, 10000);
        const QStringList values = w.ui().Label_Memory->text().split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(values.size() >= 50, qPrintable(w.ui().Label_Memory->text()));
        QCOMPARE(values[0], QStringLiteral("06"));
        QCOMPARE(values[3], QStringLiteral("42"));
        QCOMPARE(values[5], QStringLiteral("81"));
        QVERIFY(!w.ui().IMG_LED_O7->isHidden() && w.ui().IMG_LED_O3->isHidden());
        QVERIFY(w.errorBoxes.isEmpty());
        usb::SetFarEnd(chip, {});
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
        QTRY_COMPARE_WITH_TIMEOUT(PendingReplyBytes, 0, 10000);
        w.ui().Button14->click();
        QTRY_COMPARE_WITH_TIMEOUT(PendingReplyBytes, 0, 60000);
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
        QTRY_COMPARE_WITH_TIMEOUT(PendingReplyBytes, 0, 10000);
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
};

QTEST_MAIN(HardwareEmulatedTest)
#include "tst_hardware_emulated.moc"
