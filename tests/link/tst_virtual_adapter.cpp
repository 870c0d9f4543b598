// The link over the virtual adapter, against a far end of the tests' own: listing, opening
// by serial number, the line records, bytes both ways with their ninth bits, one holder at a
// time, the far end vanishing, far ends that never answer or flood, and what the listing
// ignores.
#include "link/FTDIUSB.h"
#include "link/driver/D2XX.h"
#include "link/driver/virtual/AdapterDirectory.h"
#include "testing/FarEnd.h"
#include "testing/SilentFarEnd.h"

#include <QtTest>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// The quarantine of freed memory would count as growth in the memory figures.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=1";
}
#endif

namespace {

// This process's resident memory in KiB.
qint64 ResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

class VirtualAdapterTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TFTDIUSB> OpenLink(std::uint32_t baudrate = 750000) {
        auto link = std::make_unique<TFTDIUSB>();
        link->SetDevice_Number(0);
        link->SetBaudrate(baudrate);
        link->SetEnabled(true);
        return link;
    }

private slots:
    void listedAndOpenedBySerialNumber() {
        FarEnd farEnd("Varnek RS485", "VSIM-1");
        QVERIFY(farEnd.Listening());
        TFTDIUSB link;
        QCOMPARE(link.Device_Count(), 1u);
        QCOMPARE(link.DeviceDescription(0), QStringLiteral("Varnek RS485"));
        QCOMPARE(link.DeviceSerialNumber(0), QStringLiteral("VSIM-1"));
        QVERIFY(!farEnd.Held()); // listing never takes the adapter
        link.SetDevice_Number(0);
        link.SetBaudrate(750000);
        link.SetEnabled(true);
        QVERIFY(link.Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        // The adapter's own line, the comm state of the open, then the baud rate.
        QTRY_COMPARE_WITH_TIMEOUT(farEnd.Records(),
                                  QStringList({"L 9600 8 0 0", "L 500000 8 1 0", "L 750000 8 1 0", "P 03"}),
                                  5000);
        farEnd.ClearRecords();
        link.SetWordLength(Data_Bits_8);
        link.SetParity(Parity_MARK);
        link.SetStopBits(Stop_Bits_2);
        link.SetBaudrate(625000);
        link.SetRxDataCount(0);
        QTRY_COMPARE_WITH_TIMEOUT(
            farEnd.Records(),
            QStringList({"L 750000 8 0 0", "L 750000 8 0 3", "L 750000 8 2 3", "L 625000 8 2 3", "P 01"}),
            5000);
        link.SetEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!farEnd.Held(), 5000);
    }

    void bytesBothWays() {
        FarEnd farEnd("Varnek RS485", "VSIM-2");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        link->SetWordLength(Data_Bits_8);
        link->SetParity(Parity_SPACE);
        link->SetRxEventCount(1);
        QByteArray got;
        link->OnRxCount = [&](TFTDIUSB* sender) {
            char byte;
            sender->ReadData(1, &byte);
            got += byte;
        };
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        QByteArray reply(50, Qt::Uninitialized);
        for (int i = 0; i < reply.size(); ++i)
            reply[i] = char(i * 5);
        reply[0] = 0x06;
        QVERIFY(farEnd.Send(reply));
        QTRY_COMPARE_WITH_TIMEOUT(got, reply, 5000);

        const std::uint8_t frame[] = {0xFF, 0x00, 0x08, 0x00, 0x08};
        link->SetParity(Parity_MARK);
        QCOMPARE(link->WriteData(1, &frame[0]), 1);
        link->SetParity(Parity_SPACE);
        for (int i = 1; i < 5; ++i)
            QCOMPARE(link->WriteData(1, &frame[i]), 1);
        QTRY_COMPARE_WITH_TIMEOUT(farEnd.CharacterCount(), std::size_t(5), 5000);
        const auto characters = farEnd.Characters();
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(characters[i].byte, frame[i]);
            QCOMPARE(characters[i].ninthBit, i == 0 ? 1 : 0);
        }
    }

    void ninthBitFollowsTheLine_data() {
        QTest::addColumn<int>("wordLength");
        QTest::addColumn<int>("parity");
        QTest::addColumn<int>("data");
        QTest::addColumn<int>("wireData");
        QTest::addColumn<int>("ninthBit");
        QTest::newRow("none") << int(Data_Bits_8) << int(Parity_NONE) << 0x41 << 0x41 << -1;
        QTest::newRow("mark") << int(Data_Bits_8) << int(Parity_MARK) << 0x00 << 0x00 << 1;
        QTest::newRow("space") << int(Data_Bits_8) << int(Parity_SPACE) << 0xFF << 0xFF << 0;
        QTest::newRow("even, odd count of ones") << int(Data_Bits_8) << int(Parity_EVEN) << 0x07 << 0x07 << 1;
        QTest::newRow("even, even count of ones")
            << int(Data_Bits_8) << int(Parity_EVEN) << 0x03 << 0x03 << 0;
        QTest::newRow("odd, odd count of ones") << int(Data_Bits_8) << int(Parity_ODD) << 0x01 << 0x01 << 0;
        QTest::newRow("odd, no ones") << int(Data_Bits_8) << int(Parity_ODD) << 0x00 << 0x00 << 1;
        QTest::newRow("7 bits drop the top bit") << int(Data_Bits_7) << int(Parity_EVEN) << 0x81 << 0x01 << 1;
    }
    void ninthBitFollowsTheLine() {
        QFETCH(int, wordLength);
        QFETCH(int, parity);
        QFETCH(int, data);
        QFETCH(int, wireData);
        QFETCH(int, ninthBit);
        FarEnd farEnd("Varnek RS485", "VSIM-3");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        link->SetWordLength(TDataBits(wordLength));
        link->SetParity(TParity(parity));
        const auto byte = std::uint8_t(data);
        QCOMPARE(link->WriteData(1, &byte), 1);
        // A later change of the line cannot reach a byte already written.
        link->SetParity(parity == Parity_MARK ? Parity_SPACE : Parity_MARK);
        QTRY_COMPARE_WITH_TIMEOUT(farEnd.CharacterCount(), std::size_t(1), 5000);
        QCOMPARE(int(farEnd.Characters()[0].byte), wireData);
        QCOMPARE(farEnd.Characters()[0].ninthBit, ninthBit);
    }

    // A write that runs into its time limit while the far end takes nothing is cancelled, and
    // its character never goes out later, when the far end takes again: the next character
    // may be meant for another ninth bit.
    void timedOutWriteNeverGoesOutLater() {
        FarEnd farEnd("Varnek RS485", "VSIM-8");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        link->SetWordLength(Data_Bits_8);
        link->SetParity(Parity_SPACE);
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Records().size() >= 5, 5000); // the line records are in
        farEnd.SetReading(false);
        const std::uint8_t filler = 0x55;
        std::size_t written = 0;
        while (link->WriteData(1, &filler) == 1 && written < 10000000)
            ++written;
        farEnd.SetReading(true);
        link->SetParity(Parity_MARK);
        const std::uint8_t marker = 0xAA;
        QCOMPARE(link->WriteData(1, &marker), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!farEnd.Characters().empty() && farEnd.Characters().back().byte == marker,
                                 20000);
        const auto characters = farEnd.Characters();
        QCOMPARE(characters.size(), written + 1);
        QCOMPARE(characters.back().ninthBit, 1);
    }

    void oneHolderAtATime() {
        FarEnd farEnd("Varnek RS485", "VSIM-4");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        const FT_HANDLE second = FT_W32_CreateFile(
            "VSIM-4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
        QCOMPARE(second, INVALID_HANDLE_VALUE);
        link->SetEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!farEnd.Held(), 5000);
        link->SetEnabled(true);
        QVERIFY(link->Enabled());
    }

    void onlyListedSerialNumbersOpen_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("unknown") << QByteArray("VSIM-9");
        QTest::newRow("path") << QByteArray("../varnek-rs485/VSIM-5");
        QTest::newRow("socket file name") << QByteArray("VSIM-5.sock");
        QTest::newRow("empty") << QByteArray("");
    }
    void onlyListedSerialNumbersOpen() {
        QFETCH(QByteArray, name);
        FarEnd farEnd("Varnek RS485", "VSIM-5");
        const FT_HANDLE handle = FT_W32_CreateFile(
            name.constData(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
        QCOMPARE(handle, INVALID_HANDLE_VALUE);
        QVERIFY(!farEnd.Held());
    }

    void scanAsksEachSocketOnce() {
        // The window's scan: the count, the description of each index, the adapter chosen,
        // the label's description and serial number, and the open.
        FarEnd farEnd("Varnek RS485", "VSIM-S");
        SilentFarEnd silent("SILENT-1");
        QVERIFY(farEnd.Listening() && silent.Listening());
        TFTDIUSB link;
        QTRY_COMPARE_WITH_TIMEOUT(silent.Connections(), 1, 5000); // the count of the constructor
        QCOMPARE(link.Device_Count(), 1u);
        QCOMPARE(link.DeviceDescription(0), QStringLiteral("Varnek RS485"));
        link.SetDevice_Number(0);
        QCOMPARE(link.DeviceDescription(0) + link.DeviceSerialNumber(0),
                 QStringLiteral("Varnek RS485VSIM-S"));
        link.SetBaudrate(750000);
        link.SetEnabled(true);
        QVERIFY(link.Enabled());
        // The silent socket was asked once more, by the count, and not again for each question.
        QTRY_COMPARE_WITH_TIMEOUT(silent.Connections(), 2, 5000);
        QTest::qWait(200);
        QCOMPARE(silent.Connections(), 2);
    }

    void floodingFarEndKeepsMemoryFlat() {
        // The far end sends 256 MiB while the window is busy: the receive thread waits for
        // the window to take its first data notification and reads nothing meanwhile.
        FarEnd farEnd("Varnek RS485", "VSIM-F");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        link->SetRxEventCount(1);
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        const qint64 before = ResidentKiB();
        const QByteArray chunk(1 << 20, '\x55');
        for (int i = 0; i < 256; ++i)
            QVERIFY(farEnd.Send(chunk));
        const qint64 growth = ResidentKiB() - before;
        QVERIFY2(growth < 64 * 1024, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
        QTRY_COMPARE_WITH_TIMEOUT(link->RxDataCount(), std::int64_t(262144), 5000);
        // What was dropped is gone; what arrives once there is room again comes through.
        link->SetRxDataCount(0);
        QVERIFY(farEnd.Send("\x06"));
        QTRY_VERIFY_WITH_TIMEOUT(link->RxDataCount() > 0, 5000);
    }

    void farEndVanishingRaisesOneDisconnect() {
        FarEnd farEnd("Varnek RS485", "VSIM-6");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        int disconnects = 0;
        bool enabledDuring = true;
        link->OnDisconnect = [&](TFTDIUSB* sender) {
            ++disconnects;
            enabledDuring = sender->Enabled();
        };
        farEnd.Vanish();
        QTRY_COMPARE_WITH_TIMEOUT(disconnects, 1, 5000);
        QTest::qWait(300);
        QCOMPARE(disconnects, 1);
        QCOMPARE(enabledDuring, false);
        QCOMPARE(link->WriteData(1, "x"), 0);
        // The adapter is still listed: the far end serves again.
        link->SetEnabled(true);
        QVERIFY(link->Enabled());
    }

    void writesAfterTheFarEndVanishedFail() {
        FarEnd farEnd("Varnek RS485", "VSIM-7");
        auto link = OpenLink();
        QVERIFY(link->Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(farEnd.Held(), 5000);
        farEnd.Vanish();
        QTRY_COMPARE_WITH_TIMEOUT(link->WriteData(1, "x"), 0, 5000);
        QVERIFY(link->Enabled()); // no OnDisconnect handler: it stays enabled until closed
        link->SetEnabled(false);
    }

    void foreignDirectoriesAndEntriesAreIgnored() {
        FarEnd farEnd("Varnek RS485", "VSIM-8");
        const std::string directory = *varnek::driver::TrustedAdapterDirectory();
        // Not a socket.
        const std::string plainFile = directory + "/plain.sock";
        FILE* file = fopen(plainFile.c_str(), "w");
        QVERIFY(file != nullptr);
        fclose(file);
        TFTDIUSB link;
        QCOMPARE(link.Device_Count(), 1u);
        unlink(plainFile.c_str());
        // A directory that others may write to.
        QCOMPARE(chmod(directory.c_str(), 0777), 0);
        QCOMPARE(link.Device_Count(), 0u);
        QCOMPARE(chmod(directory.c_str(), 0700), 0);
        QCOMPARE(link.Device_Count(), 1u);
        if (geteuid() != 0) QSKIP("changing a socket's owner needs root");
        // A socket that belongs to another user.
        QCOMPARE(lchown(farEnd.SocketPath().c_str(), 65534, 65534), 0);
        QCOMPARE(link.Device_Count(), 0u);
        QCOMPARE(lchown(farEnd.SocketPath().c_str(), getuid(), getgid()), 0);
        QCOMPARE(link.Device_Count(), 1u);
    }

    void peerUnderAnotherUserIsIgnored() {
        if (geteuid() != 0) QSKIP("running a far end under another user id needs root");
        // The socket file is ours, but the process that listens on it runs as nobody: the
        // driver must not trust what it says.
        const std::string path = *varnek::driver::TrustedAdapterDirectory() + "/FOREIGN.sock";
        unlink(path.c_str());
        const int listenFd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        QCOMPARE(bind(listenFd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        const pid_t child = fork();
        if (child == 0) {
            // Only system calls from here on: the child of a threaded process.
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(1);
            if (listen(listenFd, 4) != 0) _exit(1);
            static const char answer[] = "I\x0c"
                                         "Varnek RS485"
                                         "\x07"
                                         "FOREIGN";
            for (;;) {
                const int connection = accept(listenFd, nullptr, nullptr);
                if (connection < 0) continue;
                char hello[5];
                if (read(connection, hello, sizeof(hello)) == 5) {
                    [[maybe_unused]] const auto written = write(connection, hello[4] == 'O' ? "A" : answer,
                                                                hello[4] == 'O' ? 1 : sizeof(answer) - 1);
                }
                close(connection);
            }
        }
        close(listenFd);
        QVERIFY(child > 0);
        struct EndChild {
            pid_t child;
            std::string path;
            ~EndChild() {
                kill(child, SIGKILL);
                waitpid(child, nullptr, 0);
                unlink(path.c_str());
            }
        } endChild{child, path};
        TFTDIUSB link;
        QTest::qWait(200); // the child is listening by now, or connections are refused: both ignored
        QCOMPARE(link.Device_Count(), 0u);
        const FT_HANDLE handle = FT_W32_CreateFile(
            "FOREIGN", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
        if (handle != INVALID_HANDLE_VALUE) FT_W32_CloseHandle(handle);
        QCOMPARE(handle, INVALID_HANDLE_VALUE);
    }
};

QTEST_GUILESS_MAIN(VirtualAdapterTest)
#include "tst_virtual_adapter.moc"
