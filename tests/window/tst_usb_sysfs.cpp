// Real adapters as Linux shows them, without a USB bus: umockdev gives a fake sysfs with FTDI
// devices, their interfaces' kernel driver and ttys backed by pseudo-terminals, while the
// real libudev lists them and the tty backend makes its real system calls (the test bed hands
// the ioctls on to the pseudo-terminal). The listing opens nothing; our adapter is reached
// through its tty; one held by another program is passed over; a pull-out disconnects once.
// Runs with umockdev's preload library (CTest sets LD_PRELOAD).
#include "link/driver/D2XX.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "module/AdapterReport.h"
#include "testing/SpawnedHolder.h"
#include "tst_window_fixture.h"
#include "ui_Form_Main.h"
#include "window/Form_Main.h"

#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
// glib names a member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

namespace driver = varnek::driver;

namespace {

// How often a device node was opened in this process (each open connects to its ioctl handler).
std::mutex openCountMutex;
std::map<std::string, int> openCounts;

void CountOpen(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    std::lock_guard lock(openCountMutex);
    ++openCounts[umockdev_ioctl_client_get_devnode(client)];
}

int Opens(const std::string& node) {
    std::lock_guard lock(openCountMutex);
    return openCounts[node];
}

// Every ioctl runs on the pseudo-terminal itself.
gboolean PassIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer) {
    int error = 0;
    const int result = umockdev_ioctl_client_execute(client, &error, nullptr);
    umockdev_ioctl_client_complete(client, result, error);
    return TRUE;
}

using Window = window_test::ProgramWindow;

} // namespace

class UsbSysfsTest : public QObject {
    Q_OBJECT
    // The test bed lives until the process ends: a pull-out closes a pseudo-terminal's master
    // side, which the test bed would otherwise close again.
    UMockdevTestbed* testbed_ = nullptr;
    int devices_ = 0; // numbers every device of the run: a node's name is never used twice
    std::vector<std::string> added_;

    // An FTDI device on bus 1; with a driver its interface has it bound, and with a tty the
    // driver made /dev/ttyUSBn. Returns the tty's node (empty without one).
    std::string AddDevice(const std::string& product, const std::string& serial, bool withTty) {
        const int number = devices_++;
        const std::string usb = "/devices/pci0000:00/usb1/1-" + std::to_string(number + 2);
        const std::string interface = usb + "/1-" + std::to_string(number + 2) + ":1.0";
        const std::string ttyName = "ttyUSB" + std::to_string(number);
        std::string record;
        if (withTty)
            record += "P: " + interface + "/" + ttyName + "\nN: " + ttyName +
                      "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + ttyName +
                      "\nA: dev=188:" + std::to_string(number) + "\n\n";
        record +=
            "P: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=00\n";
        if (withTty) record += "E: DRIVER=ftdi_sio\nL: driver=../../../../../bus/usb/drivers/ftdi_sio\n";
        record +=
            "\nP: " + usb +
            "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=0403\nA: idProduct=6001\nA: product=" +
            product + "\nA: serial=" + serial + "\nA: busnum=1\nA: devnum=" + std::to_string(number + 10) +
            "\n\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
            qWarning() << error->message;
            g_error_free(error);
            return {};
        }
        added_.push_back("/sys" + usb);
        if (!withTty) return {};
        const std::string node = "/dev/" + ttyName;
        UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(PassIoctl), nullptr);
        g_signal_connect(handler, "client-connected", G_CALLBACK(CountOpen), nullptr);
        umockdev_testbed_attach_ioctl(testbed_, node.c_str(), handler, nullptr);
        g_object_unref(handler);
        return node;
    }

    int Master(const std::string& node) { return umockdev_testbed_get_dev_fd(testbed_, node.c_str()); }

    // What a child run as another user reads: a folder every user may enter.
    QTemporaryDir childFiles_;
    QProcessEnvironment childEnvironment_;

    // The child's environment is this process's, except that a sanitizer's suppression file
    // (named inside the tree by the sanitizer presets) is replaced by a copy every user may read:
    // in a tree below a folder closed to others the child could not read the original, and the
    // sanitizer would end it before it starts (status 66).
    bool PrepareChildEnvironment() {
        if (!childFiles_.isValid() ||
            !QFile::setPermissions(childFiles_.path(), QFile::permissions(childFiles_.path()) |
                                                           QFile::ExeOther | QFile::ReadOther |
                                                           QFile::ExeGroup | QFile::ReadGroup))
            return false;
        childEnvironment_ = QProcessEnvironment::systemEnvironment();
        static const QRegularExpression suppressions(QStringLiteral("(^|[:,\\s])suppressions=([^:,\\s]+)"));
        for (const QString& name : {QStringLiteral("TSAN_OPTIONS"), QStringLiteral("ASAN_OPTIONS"),
                                    QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS")}) {
            QString options = childEnvironment_.value(name);
            const QRegularExpressionMatch match = suppressions.match(options);
            if (!match.hasMatch()) continue;
            const QString copy = childFiles_.filePath(name + QStringLiteral(".supp"));
            if (!QFile::copy(match.captured(2), copy) ||
                !QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                 QFile::ReadOther))
                return false;
            options.replace(match.capturedStart(2), match.capturedLength(2), copy);
            childEnvironment_.insert(name, options);
        }
        return true;
    }

    // Runs `varnek` as an unprivileged user (nobody), in the dialout group or in none, over
    // the same fake sysfs and device nodes (the preload and its test bed pass to the child).
    struct Run {
        int status = -1;
        QString output, errors;
    };
    Run RunAsUser(bool inDialout, const QStringList& arguments) {
        const group* dialout = ::getgrnam("dialout");
        QStringList command = {"--reuid=65534", "--regid=65534"};
        command << (inDialout && dialout ? QStringLiteral("--groups=%1").arg(dialout->gr_gid)
                                         : QStringLiteral("--clear-groups"));
        command << QStringLiteral(VARNEK_PROGRAM_PATH) << arguments;
        QProcess process;
        process.setProcessEnvironment(childEnvironment_);
        process.setWorkingDirectory(childFiles_.path()); // the test's own may be closed to others
        process.start("setpriv", command);
        Run run;
        if (!process.waitForFinished(60000)) return run;
        run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.output = QString::fromUtf8(process.readAllStandardOutput());
        run.errors = QString::fromUtf8(process.readAllStandardError());
        return run;
    }

private slots:
    void initTestCase() {
        testbed_ = umockdev_testbed_new();
        QVERIFY2(umockdev_in_mock_environment(), "run with LD_PRELOAD=libumockdev-preload.so.0");
        QVERIFY(PrepareChildEnvironment());
    }

    void cleanup() {
        for (const std::string& device : added_)
            umockdev_testbed_remove_device(testbed_, device.c_str());
        added_.clear();
    }

    // Sysfs gives the texts, the bus position, the driver and the tty of every FTDI device;
    // the listing and a scan open none of them, not even a foreign one whose tty another
    // program has open; only ours is reached, by its tty.
    void listingOpensNothingAndNamesTheWay() {
        const std::string ours = AddDevice("Varnek RS485", "VR0001", true);
        const std::string foreign = AddDevice("FT232R USB UART", "A10K3ZQ9", true);
        AddDevice("Varnek RS485", "VR0003", false);
        const int terminal = ::open(foreign.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(terminal >= 0);
        // The test bed tells of an open from its own thread, a little later.
        QTRY_COMPARE_WITH_TIMEOUT(Opens(foreign), 1, 10000);

        const auto devices = driver::ListUsbSerialDevices();
        QCOMPARE(devices.size(), std::size_t(3));
        std::map<std::string, driver::UsbSerialDevice> bySerial;
        for (const auto& device : devices)
            bySerial[device.serial] = device;
        QCOMPARE(bySerial["VR0001"].description, std::string("Varnek RS485"));
        QCOMPARE(bySerial["VR0001"].driver, std::string("ftdi_sio"));
        QCOMPARE(bySerial["VR0001"].ttyPath, ours);
        QCOMPARE(bySerial["A10K3ZQ9"].description, std::string("FT232R USB UART"));
        QCOMPARE(bySerial["VR0003"].driver, std::string());
        QCOMPARE(bySerial["VR0003"].busNumber, 1);
        QVERIFY(bySerial["VR0003"].deviceNumber >= 10);

        std::ostringstream report;
        varnek::WriteAdapterReport(report);
        const QString text = QString::fromStdString(report.str());
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("VR0001 +%1 +free").arg(ours.c_str()))),
                 qPrintable(text));
        QVERIFY2(
            text.contains(QRegularExpression(QStringLiteral("A10K3ZQ9 +%1 +not ours").arg(foreign.c_str()))),
            qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(
                     QStringLiteral("VR0003 +usb 1:%1 +free").arg(bySerial["VR0003"].deviceNumber))),
                 qPrintable(text));
        QCOMPARE(Opens(ours), 0);
        {
            Window w;
            w.form->Timer2Timer(w.form->Timer2);
            QCOMPARE(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (VR0001)"));
            QVERIFY(w.form->FTDIUSB1->Enabled());
            QTRY_COMPARE_WITH_TIMEOUT(Opens(ours), 1, 10000);
        }
        QCOMPARE(Opens(foreign), 1); // the test's own open only
        ::close(terminal);
    }

    // Two adapters of ours, the first held by a terminal program: the scan passes it over and
    // opens the second; the listing names the program.
    void heldAdapterIsPassedOver() {
        const std::string first = AddDevice("Varnek RS485", "VR0001", true);
        const std::string second = AddDevice("Varnek RS485", "VR0002", true);
        varnek::testing::SpawnedHolder terminal(first);
        QVERIFY(terminal.running());
        std::ostringstream report;
        varnek::WriteAdapterReport(report);
        const QString text = QString::fromStdString(report.str());
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("VR0001 +%1 +busy \\(sleep \\(pid %2\\)\\)")
                                                      .arg(first.c_str())
                                                      .arg(terminal.pid()))),
                 qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression(QStringLiteral("VR0002 +%1 +free").arg(second.c_str()))),
                 qPrintable(text));
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (VR0002)"));
        QVERIFY(w.form->FTDIUSB1->Enabled());
    }

    // A tty another program has locked is passed over too; while we hold ours, it is locked
    // and exclusive for everyone else.
    void lockedAdapterIsPassedOverAndOursIsLocked() {
        const std::string first = AddDevice("Varnek RS485", "VR0001", true);
        const std::string second = AddDevice("Varnek RS485", "VR0002", true);
        const int other = ::open(first.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(other >= 0);
        QCOMPARE(::flock(other, LOCK_EX | LOCK_NB), 0);
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul: Varnek RS485 (VR0002)"));
        const int probe = ::open(second.c_str(), O_RDWR | O_NOCTTY);
        QVERIFY(probe >= 0); // root may open an exclusive tty; the lock shows
        QCOMPARE(::flock(probe, LOCK_EX | LOCK_NB), -1);
        int exclusive = 0;
        QCOMPARE(::ioctl(probe, TIOCGEXCL, &exclusive), 0);
        QCOMPARE(exclusive, 1);
        ::close(probe);
        ::close(other);
    }

    // Without the udev rule the tty is root's and the dialout group's (as the kernel makes it):
    // a user in dialout lists the adapter as free and reaches it through its tty (the module
    // is silent here, so the request ends in "no answer"); any other user is told "no
    // permission", and, on the open, both remedies.
    void dialoutUserReachesTheTtyWithoutTheRule_data() {
        QTest::addColumn<bool>("inDialout");
        QTest::newRow("in dialout") << true;
        QTest::newRow("not in dialout") << false;
    }
    void dialoutUserReachesTheTtyWithoutTheRule() {
        QFETCH(bool, inDialout);
        if (::geteuid() != 0) QSKIP("needs root to run a program as another user");
        const group* dialout = ::getgrnam("dialout");
        if (!dialout) QSKIP("this system has no dialout group");
        const std::string node = AddDevice("Varnek RS485", "VR0001", true);
        // The child reads the fake sysfs as another user; the test bed is root's alone.
        const QString root = QString::fromUtf8(umockdev_testbed_get_root_dir(testbed_));
        QVERIFY(QFile::setPermissions(root, QFile::permissions(root) | QFile::ExeOther | QFile::ReadOther));
        // The device node's ioctl socket is open to all: the node's own mode decides.
        QDirIterator sockets(root + "/ioctl", QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                             QDirIterator::Subdirectories);
        QVERIFY(sockets.hasNext());
        while (sockets.hasNext()) {
            const QByteArray path = sockets.next().toUtf8();
            QCOMPARE(::chmod(path.constData(), sockets.fileInfo().isDir() ? 0755 : 0666), 0);
        }
        QCOMPARE(::chmod((root + "/ioctl").toUtf8().constData(), 0755), 0);
        const QByteArray nodeFile = (root + QString::fromStdString(node)).toUtf8();
        QCOMPARE(::chown(nodeFile.constData(), 0, dialout->gr_gid), 0);
        QCOMPARE(::chmod(nodeFile.constData(), 0660), 0);

        struct stat mode {};
        QCOMPARE(::stat(nodeFile.constData(), &mode), 0);
        QCOMPARE(mode.st_mode & 0777, 0660u);
        QCOMPARE(mode.st_gid, dialout->gr_gid);
        const Run listing = RunAsUser(inDialout, {"list"});
        QCOMPARE(listing.status, 0);
        const QString access = inDialout ? QStringLiteral("free") : QStringLiteral("no permission");
        QVERIFY2(listing.output.contains(
                     QRegularExpression(QStringLiteral("VR0001 +%1 +%2").arg(node.c_str(), access))),
                 qPrintable(listing.output + listing.errors));

        const Run request = RunAsUser(inDialout, {"vars", "--timeout", "300"});
        if (inDialout) {
            QVERIFY2(request.status == 4,
                     qPrintable(request.output + request.errors)); // opened, asked, no answer
            int master = Master(node);
            QVERIFY(master >= 0);
            ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
            char sent[64];
            QVERIFY(::read(master, sent, sizeof sent) > 0); // the request reached the tty
        } else {
            QCOMPARE(request.status, 3);
            QVERIFY2(request.errors.contains("no permission") &&
                         request.errors.contains("70-varnek-rs485.rules") &&
                         request.errors.contains("dialout"),
                     qPrintable(request.errors));
        }
    }

    // Bytes both ways through the tty, then the adapter pulled out (its tty hangs up): one
    // disconnection, and the search resumes.
    void bytesBothWaysThenPullOut() {
        const std::string node = AddDevice("Varnek RS485", "VR0001", true);
        Window w;
        w.form->Timer2Timer(w.form->Timer2);
        QVERIFY(w.form->FTDIUSB1->Enabled());
        const int master = Master(node);
        QVERIFY(master >= 0);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        const std::uint8_t frame[] = {0x01, 0x00, 0x08, 0x00, 0x08};
        QCOMPARE(w.form->FTDIUSB1->WriteData(sizeof(frame), frame), int(sizeof(frame)));
        QByteArray sent;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                char buffer[64];
                const ssize_t got = ::read(master, buffer, sizeof(buffer));
                if (got > 0) sent.append(buffer, got);
                return sent.size() >= int(sizeof(frame));
            }(),
            10000);
        QCOMPARE(sent, QByteArray(reinterpret_cast<const char*>(frame), sizeof(frame)));
        w.form->FTDIUSB1->OnRxCount = nullptr; // the bytes stay in the ring for the test
        QCOMPARE(::write(master, "\x06\x42", 2), ssize_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(w.form->FTDIUSB1->RxDataCount(), 2, 10000);
        std::uint8_t received[2] = {};
        QCOMPARE(w.form->FTDIUSB1->ReadData(2, received), 2u);
        QCOMPARE(received[0], 0x06);
        QCOMPARE(received[1], 0x42);
        ::close(master); // the pull-out
        QTRY_COMPARE_WITH_TIMEOUT(w.disconnects, 1, 10000);
        QCOMPARE(w.Label(), QStringLiteral("USB-Modul:"));
        QVERIFY(!w.form->FTDIUSB1->Enabled());
        QTest::qWait(300);
        QCOMPARE(w.disconnects, 1);
    }
};

QTEST_MAIN(UsbSysfsTest)
#include "tst_usb_sysfs.moc"
