// The program through the tty path: an adapter the kernel's serial driver has, reached at the
// system-call seam of the tty backend, where a double of the driver shows what a
// pseudo-terminal cannot: the parity bit of each character and whether a line change waited
// for the transmitter. The double's wire runs into the simulator's module logic.
#include "link/driver/D2XX.h"
#include "link/driver/usb/UsbSerialBackend.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "testing/KernelSerialDouble.h"
#include "testing/ModuleOnWire.h"
#include "tst_window_fixture.h"
#include "ui_Form_Main.h"
#include "window/Form_Main.h"

#include <QtTest>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace driver = varnek::driver;
using protocol_test::ModuleOnWire;
using varnek::testing::KernelSerialDouble;

namespace {

constexpr char kTtyPath[] = "/dev/ttyUSB7";

// The characters on the wire as "01M 00 08 00 08": M marks a set ninth bit.
QString WireText(KernelSerialDouble& kernel) {
    QStringList characters;
    for (const auto& c : kernel.Wire()) {
        QString text = QStringLiteral("%1").arg(c.byte, 2, 16, QLatin1Char('0')).toUpper();
        if (c.ninthBit != 0) text += QLatin1Char('M');
        if (c.parity != 3 && c.parity != 4) text += QLatin1Char('?'); // neither mark nor space
        characters.append(text);
    }
    return characters.join(QLatin1Char(' '));
}

// One adapter of ours with ftdi_sio bound and its tty, reached through the double; the
// program's USB backend in every other respect.
struct TtyAdapterRig {
    KernelSerialDouble kernel{kTtyPath};
    driver::UsbSerialBackend backend{kernel};
    driver::UsbSerialDeviceSource previousSource;
    std::vector<driver::AdapterBackend*> previousBackends;

    TtyAdapterRig() {
        previousSource = driver::InstallUsbSerialDeviceSource([] {
            driver::UsbSerialDevice device;
            device.description = "Varnek RS485";
            device.serial = "TTY0001";
            device.busNumber = 1;
            device.deviceNumber = 4;
            device.driver = "ftdi_sio";
            device.ttyPath = kTtyPath;
            return std::vector<driver::UsbSerialDevice>{device};
        });
        previousBackends = driver::InstallBackends({&backend});
    }
    ~TtyAdapterRig() {
        driver::InstallBackends(previousBackends);
        driver::InstallUsbSerialDeviceSource(previousSource);
    }
};

using Window = window_test::ProgramWindow;

} // namespace

class HardwareTtyTest : public QObject {
    Q_OBJECT
private slots:
    // The scan opens the adapter through its tty for this program alone, with low latency, and
    // the baud rate the check box asks for (the chip runs 625000 as 631579).
    void openSetsTheLineThroughTheTty() {
        TtyAdapterRig rig;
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

    // The frame sender changes parity right after each write; every change waits until the
    // transmitter is empty, so every character leaves with the parity it was written with.
    void everyCommandCarriesItsNinthBits_data() {
        QTest::addColumn<int>("pickupDelayMicroseconds");
        QTest::newRow("fast chip") << 100;
        QTest::newRow("slow chip") << 5000;
    }
    void everyCommandCarriesItsNinthBits() {
        QFETCH(int, pickupDelayMicroseconds);
        TtyAdapterRig rig;
        rig.kernel.SetPickupDelay(std::chrono::microseconds(pickupDelayMicroseconds));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        rig.kernel.ClearWire();
        const std::uint8_t start[] = {0x00, 0x01, 0x00};
        const std::uint8_t byte[] = {0x00, 0x0B, 0x01, 0x5A};
        w.form->SendFrame(0x01, start, sizeof(start));
        w.form->SendFrame(0xFE, byte, sizeof(byte));
        w.form->SendFrame(0x01, start, sizeof(start));
        QTRY_COMPARE_WITH_TIMEOUT(WireText(rig.kernel),
                                  QStringLiteral("01M 00 01 00 01 FEM 00 0B 01 5A 66 01M 00 01 00 01"),
                                  10000);
    }

    void snapshotArrivesThroughTheReader() {
        TtyAdapterRig rig;
        ModuleOnWire module({false, 0x42, 0x81});
        rig.kernel.SetFarEnd(std::ref(module));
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
        QVERIFY(w.errorBoxes.isEmpty());
        w.Close();
        rig.kernel.SetFarEnd({});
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
        TtyAdapterRig rig;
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
        QTRY_COMPARE_WITH_TIMEOUT(WireText(rig.kernel), wireAfterRelease, 10000);
    }

    // A byte that a purge takes between the reader's poll and its read leaves the read with
    // nothing: the line returns at once (VMIN = VTIME = 0), so the read gives 0, which without
    // POLLHUP is no hang-up. The window keeps its link and the module still answers.
    void byteTakenBetweenPollAndReadIsNoHangUp() {
        TtyAdapterRig rig;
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
        QTRY_VERIFY_WITH_TIMEOUT(!ReadingVariables, 10000);
        const QStringList values = w.ui().Label_Memory->text().split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(values.size() >= 50, qPrintable(w.ui().Label_Memory->text()));
        QCOMPARE(values[3], QStringLiteral("42"));
        QCOMPARE(w.disconnects, 0);
        w.Close();
        rig.kernel.SetFarEnd({});
    }

    // Pulled out: the tty hangs up; exactly one disconnection and the search resumes.
    void pullOutDisconnectsOnce() {
        TtyAdapterRig rig;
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

QTEST_MAIN(HardwareTtyTest)
#include "tst_hardware_tty.moc"
