// The contract of an open adapter (link/driver/Backend.h), one table over every backend: the
// virtual adapter with a far end on the virtual bus, the USB adapter through libftdi1 on the
// emulated chip, the USB adapter through the kernel's serial driver at its tty seam, the remote
// adapter through the ssh stand-in and a bench's far end, and the tests' recording backend. Each row opens
// the adapter the way the link does and checks what the link relies on: the drain before a line change, the
// refusal once the device is gone with one disconnection, the bounded cancel that keeps received bytes, no
// late bytes after a write given up, and the last-error codes.
#include "link/FTDIUSB.h"
#include "link/driver/Backend.h"
#include "link/driver/D2XX.h"
#include "link/driver/remote/RemoteBackend.h"
#include "link/driver/usb/UsbSerialBackend.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "link/driver/virtual/VirtualBackend.h"
#include "testing/FarEnd.h"
#include "testing/KernelSerialDouble.h"
#include "testing/RecordingDriver.h"
#include "testing/RemoteBench.h"
#include "testing/usb/EmulatedUsb.h"
#include "testing/usb/EmulatedUsbDevices.h"

#include <QtTest>
#include <memory>
#include <mutex>
#include <vector>

namespace driver = varnek::driver;
namespace usb = varnek::usb;

namespace {

// One character on a backend's wire with the parity code in force when it left.
struct Character {
    std::uint8_t byte;
    int parity;
};

// A backend with one adapter of ours and what its far end can do.
class Rig {
public:
    virtual ~Rig() = default;
    virtual driver::AdapterBackend& Backend() = 0;
    virtual std::string Serial() const = 0;
    // The far end sends these bytes to the adapter (the tty's far end answers a character the
    // adapter writes, so the adapter is handed in).
    virtual void Send(driver::OpenAdapter& adapter, const std::vector<std::uint8_t>& bytes) = 0;
    // The adapter is pulled, or its far end vanishes.
    virtual void Unplug() = 0;
    // Every character that went out, in order.
    virtual std::vector<Character> Wire() = 0;
    // While held, the far end takes nothing, so that writes come to wait: on the link (which
    // gives one up after its time-out) or, where writes are synchronous, in the backend (which
    // gives one up itself within the write limit).
    virtual void HoldWrites(bool) = 0;
};

class VirtualRig final : public Rig {
public:
    explicit VirtualRig(std::string serial = "VCONTRACT-1") : serial_(std::move(serial)) {}
    driver::AdapterBackend& Backend() override { return backend_; }
    std::string Serial() const override { return serial_; }
    void Send(driver::OpenAdapter&, const std::vector<std::uint8_t>& bytes) override {
        QVERIFY(
            farEnd_.Send(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))));
    }
    void Unplug() override { farEnd_.Vanish(); }
    std::vector<Character> Wire() override {
        // Records in arrival order: "L <baud> <bits> <stop> <parity>" sets the line for the
        // characters after it ("C 41", "0 41", "1 41").
        std::vector<Character> wire;
        int parity = FT_PARITY_NONE;
        for (const QString& record : farEnd_.Records()) {
            const QStringList fields = record.split(QLatin1Char(' '));
            if (fields.value(0) == QLatin1String("L"))
                parity = fields.value(4).toInt();
            else if (fields.value(0) == QLatin1String("C") || fields.value(0) == QLatin1String("0") ||
                     fields.value(0) == QLatin1String("1"))
                wire.push_back({static_cast<std::uint8_t>(fields.value(1).toUInt(nullptr, 16)), parity});
        }
        return wire;
    }
    void HoldWrites(bool hold) override { farEnd_.SetReading(!hold); }

private:
    std::string serial_;
    FarEnd farEnd_{driver::ourProduct, serial_};
    driver::VirtualBackend backend_;
};

// The virtual rig's far end on a bench reached through the ssh stand-in and the tests' bridge,
// which relays the conversation to it.
class RemoteRig final : public Rig {
public:
    RemoteRig() {
        backend_.SetHosts({"bench"});
        QDeadlineTimer deadline(15000);
        while (backend_.List().empty() && !deadline.hasExpired())
            QTest::qWait(20);
    }
    driver::AdapterBackend& Backend() override { return backend_; }
    std::string Serial() const override { return "bench:VCONTRACT-5"; }
    void Send(driver::OpenAdapter& adapter, const std::vector<std::uint8_t>& bytes) override {
        farEnd_->Send(adapter, bytes);
    }
    void Unplug() override { farEnd_->Unplug(); }
    std::vector<Character> Wire() override { return farEnd_->Wire(); }
    void HoldWrites(bool hold) override { farEnd_->HoldWrites(hold); }

private:
    remote_test::Bench bench_{QStringLiteral(VARNEK_TEST_BRIDGE_PATH)};
    std::unique_ptr<VirtualRig> farEnd_ =
        bench_.OnBench([] { return std::make_unique<VirtualRig>("VCONTRACT-5"); });
    driver::RemoteBackend backend_;
};

class UsbRig final : public Rig {
public:
    UsbRig() {
        usb::RemoveAllChips();
        usb::ChipDescription chip;
        chip.serial = "VCONTRACT2";
        chip_ = usb::AddChip(chip);
    }
    ~UsbRig() override { usb::RemoveAllChips(); }
    driver::AdapterBackend& Backend() override { return backend_; }
    std::string Serial() const override { return "VCONTRACT2"; }
    void Send(driver::OpenAdapter&, const std::vector<std::uint8_t>& bytes) override {
        usb::Receive(chip_, bytes);
    }
    void Unplug() override { usb::Unplug(chip_); }
    void HoldWrites(bool hold) override { usb::HoldTransmit(chip_, hold); }
    std::vector<Character> Wire() override {
        std::vector<Character> wire;
        for (const auto& character : usb::Wire(chip_))
            wire.push_back({character.byte, character.parity});
        return wire;
    }

private:
    int chip_ = 0;
    usb::EmulatedUsbDeviceSource source_;
    driver::UsbSerialBackend backend_;
};

class TtyRig final : public Rig {
public:
    TtyRig() {
        previousSource_ = driver::InstallUsbSerialDeviceSource([] {
            driver::UsbSerialDevice device;
            device.description = driver::ourProduct;
            device.serial = "VCONTRACT3";
            device.busNumber = 1;
            device.deviceNumber = 5;
            device.driver = "ftdi_sio";
            device.ttyPath = "/dev/ttyUSB9";
            return std::vector<driver::UsbSerialDevice>{device};
        });
        kernel_.SetFarEnd([this](const usb::WireCharacter&) {
            std::lock_guard lock(mutex_);
            return std::exchange(answer_, {});
        });
    }
    ~TtyRig() override { driver::InstallUsbSerialDeviceSource(previousSource_); }
    driver::AdapterBackend& Backend() override { return backend_; }
    std::string Serial() const override { return "VCONTRACT3"; }
    // The far end answers the next character with the bytes.
    void Send(driver::OpenAdapter& adapter, const std::vector<std::uint8_t>& bytes) override {
        {
            std::lock_guard lock(mutex_);
            answer_ = bytes;
        }
        const std::uint8_t trigger = 0;
        std::uint32_t written = 0;
        varnek::ManualResetEvent event;
        OVERLAPPED overlapped{};
        overlapped.hEvent = &event;
        QVERIFY(adapter.Write(&trigger, 1, &written, &overlapped));
    }
    void Unplug() override { kernel_.Unplug(); }
    void HoldWrites(bool hold) override { kernel_.HoldTransmit(hold); }
    std::vector<Character> Wire() override {
        std::vector<Character> wire;
        for (const auto& character : kernel_.Wire())
            wire.push_back({character.byte, character.parity});
        return wire;
    }

private:
    varnek::testing::KernelSerialDouble kernel_{"/dev/ttyUSB9"};
    driver::UsbSerialBackend backend_{kernel_};
    driver::UsbSerialDeviceSource previousSource_;
    std::mutex mutex_; // guards answer_: the double's far end runs on the adapter's threads
    std::vector<std::uint8_t> answer_;
};

class RecordingRig final : public Rig {
public:
    RecordingRig() { driver_.devices = {{driver::ourProduct, "VCONTRACT4"}}; }
    driver::AdapterBackend& Backend() override { return driver_; }
    std::string Serial() const override { return "VCONTRACT4"; }
    void Send(driver::OpenAdapter&, const std::vector<std::uint8_t>& bytes) override {
        driver_.Feed(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
    }
    void Unplug() override { driver_.Unplug(); }
    std::vector<Character> Wire() override {
        std::vector<Character> wire;
        for (const auto& character : driver_.Wire())
            wire.push_back({character.byte, static_cast<int>(character.parity)});
        return wire;
    }
    void HoldWrites(bool hold) override {
        driver_.writeAnswer =
            hold ? RecordingDriver::WriteAnswer::NeverComplete : RecordingDriver::WriteAnswer::Complete;
    }

private:
    RecordingDriver driver_;
};

enum class Kind { Virtual, Usb, Tty, Remote, Recording };

std::unique_ptr<Rig> MakeRig(Kind kind) {
    switch (kind) {
    case Kind::Virtual:
        return std::make_unique<VirtualRig>();
    case Kind::Usb:
        return std::make_unique<UsbRig>();
    case Kind::Tty:
        return std::make_unique<TtyRig>();
    case Kind::Remote:
        return std::make_unique<RemoteRig>();
    case Kind::Recording:
        return std::make_unique<RecordingRig>();
    }
    return nullptr;
}

std::unique_ptr<driver::OpenAdapter> OpenAdapter(Rig& rig) {
    // Backends open what their last listing found.
    const auto listed = rig.Backend().List();
    const bool found = std::any_of(listed.begin(), listed.end(), [&](const driver::ListedAdapter& adapter) {
        return adapter.serial == rig.Serial();
    });
    if (!found) return nullptr;
    return rig.Backend().Open(rig.Serial());
}

// One overlapped request with its own event and buffer.
struct Request {
    varnek::ManualResetEvent event;
    OVERLAPPED overlapped{};
    std::uint8_t buffer[256];
    std::uint32_t count = 0;
    Request() { overlapped.hEvent = &event; }
};

std::uint32_t LastError() {
    return FT_W32_GetLastError(nullptr);
}

// Starts a read that waits for bytes; true when it waits, as a read with nothing received does.
bool StartWaitingRead(driver::OpenAdapter& adapter, Request& request) {
    driver::SetLastError(ERROR_SUCCESS);
    return !adapter.Read(request.buffer, 16, &request.count, &request.overlapped) &&
           LastError() == ERROR_IO_PENDING;
}

// Whether the request has ended (waiting for it) with this reason and no bytes.
bool EndedWith(driver::OpenAdapter& adapter, Request& request, std::uint32_t reason) {
    driver::SetLastError(ERROR_SUCCESS);
    std::uint32_t count = 99;
    return !adapter.GetOverlappedResult(&request.overlapped, &count, true) && LastError() == reason &&
           count == 0;
}

// Reads until count bytes have come or a read fails; each wait is bounded by the event's 10 s.
std::vector<std::uint8_t> ReadBytes(driver::OpenAdapter& adapter, std::size_t count) {
    std::vector<std::uint8_t> got;
    while (got.size() < count) {
        Request request;
        const auto wanted = static_cast<std::uint32_t>(std::min(sizeof(request.buffer), count - got.size()));
        if (!adapter.Read(request.buffer, wanted, &request.count, &request.overlapped)) {
            if (LastError() != ERROR_IO_PENDING) break;
            if (!request.event.Wait(10000)) {
                adapter.CancelIo();
                break;
            }
            if (!adapter.GetOverlappedResult(&request.overlapped, &request.count, false)) break;
        }
        got.insert(got.end(), request.buffer, request.buffer + request.count);
    }
    return got;
}

bool WriteAll(driver::OpenAdapter& adapter, const std::vector<std::uint8_t>& bytes) {
    Request request;
    std::uint32_t written = 0;
    if (adapter.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written, &request.overlapped))
        return written == bytes.size();
    if (LastError() != ERROR_IO_PENDING) return false;
    return adapter.GetOverlappedResult(&request.overlapped, &written, true) && written == bytes.size();
}

std::size_t CountOf(const std::vector<Character>& wire, std::uint8_t byte) {
    return std::size_t(
        std::count_if(wire.begin(), wire.end(), [byte](const Character& c) { return c.byte == byte; }));
}

} // namespace

Q_DECLARE_METATYPE(Kind)

class BackendContractTest : public QObject {
    Q_OBJECT

    // The row's backend with its adapter open, until cleanup().
    std::unique_ptr<Rig> rig_;
    std::unique_ptr<driver::OpenAdapter> adapter_;

    static void Backends() {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("virtual") << Kind::Virtual;
        QTest::newRow("usb") << Kind::Usb;
        QTest::newRow("tty") << Kind::Tty;
        QTest::newRow("remote") << Kind::Remote;
        QTest::newRow("recording") << Kind::Recording;
    }

    // Sets up the row's backend; with open, opens its adapter too. False when that fails.
    bool StartRow(bool open = true) {
        QFETCH(Kind, kind);
        rig_ = MakeRig(kind);
        if (!open) return true;
        adapter_ = OpenAdapter(*rig_);
        return adapter_ != nullptr;
    }

private slots:
    void cleanup() {
        if (adapter_) adapter_->Close();
        adapter_.reset();
        rig_.reset();
    }

    void drainBeforeLineChange_data() { Backends(); }
    // Bytes written with mark parity all leave with mark parity, although the change to space
    // follows at once while the chip still holds them.
    void drainBeforeLineChange() {
        QVERIFY(StartRow());
        QCOMPARE(adapter_->SetBaudRate(38400), FT_OK);
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK), FT_OK);
        const std::vector<std::uint8_t> marked(100, 0xA5);
        QVERIFY(WriteAll(*adapter_, marked));
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_SPACE), FT_OK);
        QVERIFY(WriteAll(*adapter_, {0x5A}));
        QTRY_COMPARE_WITH_TIMEOUT(rig_->Wire().size(), marked.size() + 1, 10000);
        const auto wire = rig_->Wire();
        for (std::size_t i = 0; i < marked.size(); ++i) {
            QCOMPARE(wire[i].byte, std::uint8_t(0xA5));
            QCOMPARE(wire[i].parity, int(FT_PARITY_MARK));
        }
        QCOMPARE(wire.back().byte, std::uint8_t(0x5A));
        QCOMPARE(wire.back().parity, int(FT_PARITY_SPACE));
    }

    void lineChangeReportsBytesItPurged_data() {
        // The backends whose chip takes bytes into a buffer of its own and drains it before a
        // line change.
        QTest::addColumn<Kind>("kind");
        QTest::newRow("usb") << Kind::Usb;
        QTest::newRow("tty") << Kind::Tty;
    }
    // Bytes of a write reported complete that a wedged adapter still holds when the write
    // limit runs out are purged before a line change: the change says so, as they never leave
    // (the new setting is made all the same), and the next change on a healthy line succeeds.
    void lineChangeReportsBytesItPurged() {
        QVERIFY(StartRow());
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK), FT_OK);
        rig_->HoldWrites(true);
        QVERIFY(WriteAll(*adapter_, {0xA5, 0xA5, 0xA5}));
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_SPACE), FT_IO_ERROR);
        FTDCB state{};
        QVERIFY(adapter_->GetCommState(&state));
        QCOMPARE(state.Parity, std::uint8_t(FT_PARITY_SPACE));
        rig_->HoldWrites(false);
        QVERIFY(WriteAll(*adapter_, {0x5A}));
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK), FT_OK);
        QTRY_COMPARE_WITH_TIMEOUT(CountOf(rig_->Wire(), 0x5A), std::size_t(1), 10000);
        const auto wire = rig_->Wire();
        QCOMPARE(CountOf(wire, 0xA5), std::size_t(0));
        QCOMPARE(wire.back().parity, int(FT_PARITY_SPACE));
    }

    void goneEndsThePendingRead_data() { Backends(); }
    // A read waiting when the device goes ends with the device error, and so does every later
    // read and write.
    void goneEndsThePendingRead() {
        QVERIFY(StartRow());
        Request read;
        QVERIFY(StartWaitingRead(*adapter_, read));
        rig_->Unplug();
        QVERIFY(EndedWith(*adapter_, read, ERROR_DEVICE_NOT_CONNECTED));
        Request again;
        QVERIFY(!adapter_->Read(again.buffer, 16, &again.count, &again.overlapped));
        QCOMPARE(LastError(), ERROR_DEVICE_NOT_CONNECTED);
        QVERIFY(!WriteAll(*adapter_, {0x41}));
        QCOMPARE(LastError(), ERROR_DEVICE_NOT_CONNECTED);
    }

    void goneRefusesBytesReceivedBefore_data() { Backends(); }
    // Bytes that arrived before the loss are not handed out after it: the link learns of the
    // loss at its next read, whatever the adapter still held.
    void goneRefusesBytesReceivedBefore() {
        QVERIFY(StartRow());
        rig_->Send(*adapter_, {1, 2, 3, 4, 5, 6, 7, 8});
        // The first byte shows that the bytes have come; the others wait in the adapter.
        QCOMPARE(ReadBytes(*adapter_, 1), std::vector<std::uint8_t>{1});
        rig_->Unplug();
        // The loss shows at the latest when a write fails.
        QTRY_VERIFY_WITH_TIMEOUT(!WriteAll(*adapter_, {0x41}) && LastError() == ERROR_DEVICE_NOT_CONNECTED,
                                 10000);
        Request read;
        read.count = 99;
        QVERIFY(!adapter_->Read(read.buffer, 16, &read.count, &read.overlapped));
        QCOMPARE(LastError(), ERROR_DEVICE_NOT_CONNECTED);
        QCOMPARE(read.count, 0u);
    }

    void lossRaisesOneDisconnection_data() { Backends(); }
    // The link on each backend: the adapter going away reaches its owner once, and the link is
    // closed by then.
    void lossRaisesOneDisconnection() {
        QVERIFY(StartRow(false));
        // The link lists the row's backend alone (the recording backend installs itself).
        struct Installed {
            std::vector<driver::AdapterBackend*> previous;
            bool installed = false;
            ~Installed() {
                if (installed) driver::InstallBackends(previous);
            }
        } installed;
        if (dynamic_cast<RecordingRig*>(rig_.get()) == nullptr) {
            installed.previous = driver::InstallBackends({&rig_->Backend()});
            installed.installed = true;
        }
        {
            TFTDIUSB link;
            QCOMPARE(link.Device_Count(), 1u);
            link.SetDevice_Number(0);
            link.SetEnabled(true);
            QVERIFY(link.Enabled());
            int disconnects = 0;
            bool enabledDuring = true;
            link.OnDisconnect = [&](TFTDIUSB* sender) {
                ++disconnects;
                enabledDuring = sender->Enabled();
            };
            rig_->Unplug();
            // A write shows the loss to a backend whose reads do not (nothing is read then).
            QTRY_VERIFY_WITH_TIMEOUT((link.WriteData(1, "x"), disconnects >= 1), 10000);
            QTest::qWait(300);
            QCOMPARE(disconnects, 1);
            QVERIFY(!enabledDuring);
        }
    }

    void cancelKeepsReceivedBytes_data() { Backends(); }
    // A cancel ends the waiting read at once and keeps what has come: the next read gets it.
    void cancelKeepsReceivedBytes() {
        QVERIFY(StartRow());
        Request read;
        QVERIFY(StartWaitingRead(*adapter_, read));
        QVERIFY(adapter_->CancelIo());
        // Ended before CancelIo returned: no wait.
        QVERIFY(read.event.Wait(0));
        QVERIFY(EndedWith(*adapter_, read, ERROR_OPERATION_ABORTED));

        rig_->Send(*adapter_, {0x10, 0x11, 0x12, 0x13});
        QCOMPARE(ReadBytes(*adapter_, 1), std::vector<std::uint8_t>{0x10});
        QVERIFY(adapter_->CancelIo());
        QCOMPARE(ReadBytes(*adapter_, 3), (std::vector<std::uint8_t>{0x11, 0x12, 0x13}));
    }

    void givenUpWriteNeverLeavesLater_data() { Backends(); }
    // A write given up ends aborted, and none of its bytes leaves after the next write's, which
    // carries another parity. The link gives up a write still waiting after its time-out by
    // cancelling it; a backend whose writes are synchronous gives one up itself within the
    // write limit, so that it has ended when the write call returns.
    void givenUpWriteNeverLeavesLater() {
        QVERIFY(StartRow());
        rig_->HoldWrites(true);
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_MARK), FT_OK);
        const std::vector<std::uint8_t> block(4096, 0xA5);
        // Writes until one waits: the far end takes nothing while held.
        Request held;
        bool waiting = false;
        for (int attempt = 0; attempt < 10000 && !waiting; ++attempt) {
            std::uint32_t written = 0;
            if (adapter_->Write(block.data(), std::uint32_t(block.size()), &written, &held.overlapped))
                continue;
            QCOMPARE(LastError(), ERROR_IO_PENDING);
            waiting = true;
        }
        QVERIFY(waiting);
        if (!held.event.Wait(0)) {
            std::uint32_t count = 0;
            QVERIFY(!adapter_->GetOverlappedResult(&held.overlapped, &count, false));
            QCOMPARE(LastError(), ERROR_IO_INCOMPLETE);
            QVERIFY(adapter_->CancelIo());
        }
        QVERIFY(EndedWith(*adapter_, held, ERROR_OPERATION_ABORTED));

        rig_->HoldWrites(false);
        QCOMPARE(adapter_->SetDataCharacteristics(FT_BITS_8, FT_STOP_BITS_1, FT_PARITY_SPACE), FT_OK);
        QVERIFY(WriteAll(*adapter_, {0x5A, 0x5A}));
        QTRY_COMPARE_WITH_TIMEOUT(CountOf(rig_->Wire(), 0x5A), std::size_t(2), 20000);
        const auto wire = rig_->Wire();
        const auto firstNext =
            std::find_if(wire.begin(), wire.end(), [](const Character& c) { return c.byte == 0x5A; });
        QVERIFY(std::none_of(firstNext, wire.end(), [](const Character& c) { return c.byte == 0xA5; }));
        QVERIFY(std::all_of(wire.begin(), firstNext,
                            [](const Character& c) { return c.parity == FT_PARITY_MARK; }));
    }

    void lastErrorCodes_data() { Backends(); }
    // Each no of a yes/no call leaves its reason as the calling thread's last-error code.
    void lastErrorCodes() {
        QVERIFY(StartRow());
        Request first;
        QVERIFY(StartWaitingRead(*adapter_, first));
        driver::SetLastError(ERROR_SUCCESS);
        QVERIFY(!adapter_->GetOverlappedResult(&first.overlapped, &first.count, false));
        QCOMPARE(LastError(), ERROR_IO_INCOMPLETE);
        // One read at a time.
        Request second;
        driver::SetLastError(ERROR_SUCCESS);
        QVERIFY(!adapter_->Read(second.buffer, 16, &second.count, &second.overlapped));
        QCOMPARE(LastError(), ERROR_INVALID_PARAMETER);
        QVERIFY(adapter_->CancelIo());
        QVERIFY(EndedWith(*adapter_, first, ERROR_OPERATION_ABORTED));
    }
};

QTEST_GUILESS_MAIN(BackendContractTest)
#include "tst_backend_contract.moc"
