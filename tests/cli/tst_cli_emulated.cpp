// `varnek` through the real libftdi1 and an emulated FTDI chip whose wire runs into the
// simulator's module logic: a production bench's sequence with the ninth bits as the chip sent
// them, bytes that come when none are owed, and the chip pulled out during a download.
#include "cli/Bridge.h"
#include "cli/ExitStatus.h"
#include "link/driver/usb/UsbSerialBackend.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "testing/ModuleOnWire.h"
#include "testing/usb/EmulatedUsb.h"
#include "testing/usb/EmulatedUsbDevices.h"
#include "tst_cli_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <cerrno>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace usb = varnek::usb;
namespace driver = varnek::driver;
using cli_test::runVarnek;
using cli_test::words;
using protocol_test::ModuleOnWire;

namespace {

QByteArray testImage(int size) {
    QByteArray image(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 29 + 3) ^ (i >> 8));
    return image;
}

QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes) {
    QFile file(dir.filePath(QStringLiteral("program.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return file.fileName();
}

// The kernel's side of a tty node that refuses as told: the open fails with an error, another
// program holds the lock, or the node is no serial line (its line settings cannot be read).
class RefusingTty final : public driver::TtySystem {
public:
    RefusingTty(int openError, bool locked, bool serialLine)
        : openError_(openError), locked_(locked), serialLine_(serialLine) {}
    int Open(const std::string&) override { return openError_ != 0 ? -openError_ : 3; }
    int Close(int) override { return 0; }
    int Flock(int, int operation) override {
        return locked_ && (operation & LOCK_EX) != 0 ? -EWOULDBLOCK : 0;
    }
    int Ioctl(int, unsigned long, void*) override { return serialLine_ ? 0 : -ENOTTY; }
    ssize_t Read(int, void*, std::size_t) override { return -EAGAIN; }
    ssize_t Write(int, const void*, std::size_t) override { return -EIO; }
    int Poll(pollfd*, nfds_t, int) override { return 0; }

private:
    int openError_;
    bool locked_;
    bool serialLine_;
};

// `varnek bridge` in this process, on one end of a socket pair; the test is the desk at the other.
class InProcessBridge {
public:
    InProcessBridge() {
        int ends[2] = {-1, -1};
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        desk_ = ends[0];
        bench_ = ends[1];
        thread_ = std::thread([this] {
            status_ =
                varnek::cli::runBridge(bench_, bench_, [this](const QString& text) { messages_ << text; });
        });
    }
    ~InProcessBridge() {
        finish();
        if (desk_ >= 0) ::close(desk_);
        if (bench_ >= 0) ::close(bench_);
    }
    bool send(const QByteArray& bytes) {
        return desk_ >= 0 && ::write(desk_, bytes.constData(), std::size_t(bytes.size())) == bytes.size();
    }
    // Waits until count bytes came from the bridge, for at most 10 s, and returns them.
    QByteArray receive(qsizetype count) {
        QByteArray received;
        QDeadlineTimer deadline(10000);
        while (received.size() < count && !deadline.hasExpired()) {
            pollfd readable{desk_, POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) continue;
            char buffer[256];
            const ssize_t got =
                ::read(desk_, buffer, std::size_t(std::min<qsizetype>(256, count - received.size())));
            if (got <= 0) break;
            received.append(buffer, got);
        }
        return received;
    }
    // Ends the desk's input and waits for the bridge's end.
    varnek::cli::ExitStatus finish() {
        if (thread_.joinable()) {
            ::shutdown(desk_, SHUT_WR);
            thread_.join();
        }
        return status_;
    }
    // What the bridge said; read once it has ended.
    const QStringList& messages() const { return messages_; }

private:
    int desk_ = -1;
    int bench_ = -1;
    std::thread thread_;
    varnek::cli::ExitStatus status_ = varnek::cli::ExitStatus::Usage; // the bridge thread's until joined
    QStringList messages_;                                            // the bridge thread's until joined
};

} // namespace

class CliEmulatedTest : public QObject {
    Q_OBJECT
    usb::EmulatedUsbDeviceSource devices_; // the USB backend lists the emulated bus

private slots:
    void init() {
        usb::RemoveAllChips();
        usb::SetTransferLatency(std::chrono::microseconds(0));
        usb::SetPickupDelay(std::chrono::microseconds(100));
    }
    void cleanup() { usb::RemoveAllChips(); }

    void productionSequence() {
        const int chip = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0001"});
        ModuleOnWire module({false, 0x42, std::nullopt});
        usb::SetFarEnd(chip, std::ref(module));
        QTemporaryDir dir;
        const QByteArray image = testImage(200);
        const QString file = writeFile(dir, image);

        QCOMPARE(runVarnek({QStringLiteral("unlock")}).status, 0);
        const cli_test::Result download =
            runVarnek({QStringLiteral("download"), file, QStringLiteral("--verify")});
        QVERIFY2(download.status == 0, qPrintable(download.err));
        QCOMPARE(module.Program(image.size()), image);
        QCOMPARE(runVarnek({QStringLiteral("lock")}).status, 0);
        usb::ClearWire(chip);
        QCOMPARE(runVarnek({QStringLiteral("start")}).status, 0);
        QCOMPARE(protocol_test::WireText(chip), QStringLiteral("01M 00 00 00 00"));
        const cli_test::Result vars = runVarnek(words(QStringLiteral("vars --json")));
        QCOMPARE(vars.status, 0);
        const QJsonObject snapshot = QJsonDocument::fromJson(vars.out.toUtf8()).object();
        QCOMPARE(snapshot.value(QLatin1String("ST")).toInt(), 0x01);
        QCOMPARE(snapshot.value(QLatin1String("Ii")).toInt(), 0x42);
        usb::SetFarEnd(chip, {});
    }

    // Bytes after a whole snapshot are owed to nobody: reported, and the next snapshot is still whole.
    void surplusBytesAreReportedNotTaken() {
        const int chip = usb::AddChip({usb::ChipType::FT230X, "Varnek RS485", "VUSB0002"});
        ModuleOnWire module({false, 0x42, std::nullopt});
        usb::SetFarEnd(chip, [&module](const usb::WireCharacter& character) {
            std::vector<std::uint8_t> reply = module(character);
            if (reply.size() == 50) reply.insert(reply.end(), {0x55, 0xAA});
            return reply;
        });
        const cli_test::Result poll =
            runVarnek(words(QStringLiteral("poll --count 2 --interval 300ms --csv")));
        usb::SetFarEnd(chip, {});
        QCOMPARE(poll.status, 0);
        const QStringList rows = poll.out.trimmed().split(QLatin1Char('\n'));
        QCOMPARE(rows.size(), 3);
        for (const QString& row : rows.mid(1)) {
            const QStringList fields = row.split(QLatin1Char(','));
            QCOMPARE(fields.size(), 51);               // the time, 49 snapshot bytes, the module address
            QCOMPARE(fields[3], QStringLiteral("66")); // Ii 0x42
        }
        QVERIFY2(poll.err.contains(QLatin1String("ignored 2 byte(s) that came when none were owed: 55 AA")),
                 qPrintable(poll.err));
        // --quiet: no messages but errors.
        usb::SetFarEnd(chip, [&module](const usb::WireCharacter& character) {
            std::vector<std::uint8_t> reply = module(character);
            if (reply.size() == 50) reply.insert(reply.end(), {0x55, 0xAA});
            return reply;
        });
        const cli_test::Result quiet =
            runVarnek(words(QStringLiteral("-q poll --count 2 --interval 300ms --csv")));
        usb::SetFarEnd(chip, {});
        QCOMPARE(quiet.status, 0);
        QCOMPARE(quiet.err, QString());
    }

    // The bench's bridge over the chip: each frame costs two line changes (mark before the
    // address byte, space before the body), and every character leaves with its own ninth bit.
    void bridgeFrameCostsTwoLineChanges() {
        const int chip = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0007"});
        ModuleOnWire module({false, 0x42, std::nullopt});
        usb::SetFarEnd(chip, std::ref(module));
        InProcessBridge bridge;
        // A start frame to module 1, as the desk's driver layer sends it.
        const QByteArray frame = QByteArray::fromHex("4cb0710b00080003"
                                                     "3101"
                                                     "4cb0710b00080004"
                                                     "3000300030003000");
        QVERIFY(bridge.send(QByteArray("VRS2O\x08VUSB0007", 14)));
        QCOMPARE(bridge.receive(1), QByteArray("A"));
        QVERIFY(bridge.send(frame));
        QCOMPARE(bridge.receive(1), QByteArray("\x06"));
        // The line's baud rate and word length are set now; what follows is the frames' own.
        const int before = usb::Settings(chip).dataRequests;
        usb::ClearWire(chip);
        QVERIFY(bridge.send(frame + frame));
        QCOMPARE(bridge.receive(2), QByteArray("\x06\x06"));
        QCOMPARE(usb::Settings(chip).dataRequests - before, 4);
        QCOMPARE(protocol_test::WireText(chip), QStringLiteral("01M 00 00 00 00 01M 00 00 00 00"));
        QCOMPARE(bridge.finish(), varnek::cli::ExitStatus::Done);
        usb::SetFarEnd(chip, {});
        QVERIFY2(bridge.messages().isEmpty(), qPrintable(bridge.messages().join(QLatin1Char('\n'))));
        QVERIFY(!usb::Claimed(chip));
    }

    // The bridge lists a chip with its access as `varnek list` learns it (the listing opens no
    // USB device, so a refusal shows only when the desk opens it) and answers an open of it
    // accordingly: accepted, or refused with the driver's reason; another device is never opened.
    void bridgeTellsAccess_data() {
        QTest::addColumn<bool>("noPermission");
        QTest::addColumn<bool>("heldElsewhere");
        QTest::addColumn<char>("answer");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("free") << false << false << 'A' << QByteArray();
        QTest::newRow("no permission") << true << false << 'R' << QByteArray("no permission to open usb");
        QTest::newRow("held by another program")
            << false << true << 'R' << QByteArray("libftdi1: unable to claim");
    }
    void bridgeTellsAccess() {
        QFETCH(bool, noPermission);
        QFETCH(bool, heldElsewhere);
        QFETCH(char, answer);
        QFETCH(QByteArray, reason);
        usb::ChipDescription description{usb::ChipType::FT232R, "Varnek RS485", "VUSB0008"};
        description.noPermission = noPermission;
        description.heldElsewhere = heldElsewhere;
        usb::AddChip(description);
        const int foreign = usb::AddChip({usb::ChipType::FT232R, "Another device", "VUSB0009"});
        InProcessBridge bridge;
        QVERIFY(bridge.send("VRS2Q"));
        // Only our adapter, free as far as the listing sees, with no holder.
        const QByteArray list = QByteArray("N\x01\x0cVarnek RS485\x08VUSB0008F\x00", 26);
        QCOMPARE(bridge.receive(list.size()), list);
        // Another device is refused even when named, and never opened.
        QVERIFY(bridge.send(QByteArray("O\x08VUSB0009", 10)));
        const QByteArray refused = bridge.receive(2);
        QCOMPARE(refused.front(), 'R');
        QVERIFY(bridge.receive(quint8(refused[1])).contains("no adapter described"));
        QCOMPARE(usb::Opens(foreign), 0);
        QVERIFY(bridge.send(QByteArray("O\x08VUSB0008", 10)));
        QCOMPARE(bridge.receive(1), QByteArray(1, answer));
        if (answer != 'A') {
            const QByteArray length = bridge.receive(1);
            QCOMPARE(length.size(), 1);
            const QByteArray text = bridge.receive(quint8(length[0]));
            QVERIFY2(text.startsWith(reason), text.constData());
        }
        QCOMPARE(bridge.finish(), varnek::cli::ExitStatus::Done);
    }

    // A tty the kernel's serial driver made for our adapter, refused in each way it can be:
    // the message says why and what to do.
    void refusedTtySaysWhy_data() {
        QTest::addColumn<int>("openError");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("serialLine");
        QTest::addColumn<QStringList>("message");
        QTest::newRow("no permission")
            << EACCES << false << true
            << QStringList{"no permission to open /dev/ttyUSB9", "70-varnek-rs485.rules", "dialout group"};
        QTest::newRow("locked by another program")
            << 0 << true << true << QStringList{"busy: another program has locked /dev/ttyUSB9"};
        QTest::newRow("not a serial line")
            << 0 << false << false << QStringList{"/dev/ttyUSB9 is not a serial line"};
        QTest::newRow("the system's error")
            << EIO << false << true << QStringList{"/dev/ttyUSB9 cannot be opened: Input/output error"};
    }
    void refusedTtySaysWhy() {
        QFETCH(int, openError);
        QFETCH(bool, locked);
        QFETCH(bool, serialLine);
        RefusingTty tty(openError, locked, serialLine);
        driver::UsbSerialBackend backend(tty);
        const driver::UsbSerialDeviceSource previousSource = driver::InstallUsbSerialDeviceSource([] {
            driver::UsbSerialDevice device;
            device.description = "Varnek RS485";
            device.serial = "TTYREFUSED";
            device.busNumber = 1;
            device.deviceNumber = 6;
            device.driver = "ftdi_sio";
            device.ttyPath = "/dev/ttyUSB9";
            return std::vector<driver::UsbSerialDevice>{device};
        });
        const std::vector<driver::AdapterBackend*> previousBackends = driver::InstallBackends({&backend});
        const cli_test::Result result = runVarnek({QStringLiteral("start")});
        driver::InstallBackends(previousBackends);
        driver::InstallUsbSerialDeviceSource(previousSource);
        QCOMPARE(result.status, int(varnek::cli::ExitStatus::NoAdapter));
        QVERIFY2(result.err.contains(QLatin1String("the adapter TTYREFUSED cannot be opened: ")),
                 qPrintable(result.err));
        QFETCH(QStringList, message);
        for (const QString& part : message)
            QVERIFY2(result.err.contains(part), qPrintable(result.err));
    }

    // A wedged chip sends nothing: the address byte it took is purged at the parity change
    // after it, so the frame never left although its writes were done. The command fails as
    // one whose frame the adapter did not take, not as one the module left unanswered, and
    // the rest of its frame does not follow once the chip sends again: the next command's
    // frame is all that reaches the wire.
    void wedgedAdapterFailsTheFrame() {
        const int chip = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0004"});
        ModuleOnWire module;
        usb::SetFarEnd(chip, std::ref(module));
        usb::HoldTransmit(chip, true);
        const cli_test::Result wedged = runVarnek({QStringLiteral("stop")});
        usb::HoldTransmit(chip, false);
        const cli_test::Result again = runVarnek({QStringLiteral("stop")});
        usb::SetFarEnd(chip, {});
        QCOMPARE(wedged.status, int(varnek::cli::ExitStatus::NoAdapter));
        QCOMPARE(again.status, 0);
        const auto wire = usb::Wire(chip);
        QCOMPARE(wire.size(), std::size_t(5)); // 01 (M), 00, 01, 00, 01
        QCOMPARE(wire.front().byte, std::uint8_t(0x01));
        QCOMPARE(wire.front().ninthBit, std::uint8_t(1));
    }

    // Pulled out in the middle: every byte before the address named has reached the module.
    void pulledOutDuringDownload() {
        const int chip = usb::AddChip({usb::ChipType::FT232R, "Varnek RS485", "VUSB0003"});
        ModuleOnWire module;
        usb::SetFarEnd(chip, std::ref(module));
        QTemporaryDir dir;
        const QByteArray image = testImage(65536);
        const QString file = writeFile(dir, image);
        QCOMPARE(runVarnek({QStringLiteral("unlock")}).status, 0);
        // Pulled once 50 frames of 8 characters have gone out, whatever the time that took.
        usb::ClearWire(chip);
        QTimer puller;
        QObject::connect(&puller, &QTimer::timeout, &puller, [chip, &puller] {
            if (usb::Wire(chip).size() < 400) return;
            usb::Unplug(chip);
            puller.stop();
        });
        puller.start(2);
        const cli_test::Result download = runVarnek({QStringLiteral("download"), file});
        usb::SetFarEnd(chip, {});
        QCOMPARE(download.status, int(varnek::cli::ExitStatus::NoAdapter));
        const QRegularExpressionMatch match =
            QRegularExpression(
                QStringLiteral("not written from address \\$([0-9A-F]{4}) \\(file byte (\\d+)\\) on"))
                .match(download.err);
        QVERIFY2(match.hasMatch(), qPrintable(download.err));
        const int address = match.captured(1).toInt(nullptr, 16);
        QCOMPARE(match.captured(2).toInt(), address);
        // At least 50 frames went out; the last of them may have lost its acknowledge with the plug.
        QVERIFY2(address >= 49 && address < image.size(), qPrintable(download.err));
        QCOMPARE(module.Program(address), image.left(address));
    }
};

QTEST_GUILESS_MAIN(CliEmulatedTest)
#include "tst_cli_emulated.moc"
