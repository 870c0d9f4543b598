// The real window with a hostile far end among the virtual adapters: malformed, truncated
// and oversized records, floods, and closes in the middle of a record. The program passes
// over that adapter, leaves nothing behind from it and goes on scanning.
#include "testing/SimulatorProcess.h"
#include "tst_fault_support.h"

#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>

using fault_test::Connected;
using fault_test::OpenDescriptors;
using fault_test::ResidentKiB;
using fault_test::Scaled;
using protocol_test::Simulator;

namespace {

// A far end on the virtual bus that answers the program's hellos with what a test gives it:
// records malformed, cut short or oversized, floods, or a close in the middle. It serves one
// connection at a time on a thread of its own and counts the hellos it was sent.
class HostileFarEnd {
public:
    // floodOpenOnly: a query is answered without a flood, so that the program opens the adapter.
    // floodFor: how long a flood lasts at most (zero: until its bytes are out).
    HostileFarEnd(QByteArray queryAnswer, QByteArray openAnswer, qint64 floodBytes,
                  bool floodOpenOnly = false, std::chrono::milliseconds floodFor = {})
        : queryAnswer_(std::move(queryAnswer)), openAnswer_(std::move(openAnswer)), floodBytes_(floodBytes),
          floodOpenOnly_(floodOpenOnly), floodFor_(floodFor) {
        const QString directory = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/varnek-rs485");
        ::mkdir(QFile::encodeName(directory).constData(), 0700);
        path_ = QFile::encodeName(directory + QStringLiteral("/HOSTILE.sock"));
        ::unlink(path_.constData());
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.constData(), sizeof(address.sun_path) - 1);
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listenFd_, 8) != 0)
            qFatal("hostile far end cannot listen on %s", path_.constData());
        thread_ = std::thread([this] { Run(); });
    }
    ~HostileFarEnd() {
        stopping_ = true;
        thread_.join();
        ::close(listenFd_);
        ::unlink(path_.constData());
    }
    int Hellos() const { return hellos_; }

private:
    void Run() {
        while (!stopping_) {
            pollfd waiting{listenFd_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            Serve(connection);
            ::close(connection);
        }
    }
    void Serve(int connection) {
        const timeval bound{1, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof(bound));
        char hello[5];
        if (::recv(connection, hello, sizeof(hello), MSG_WAITALL) != ssize_t(sizeof(hello))) return;
        ++hellos_;
        const QByteArray& answer = hello[4] == 'O' ? openAnswer_ : queryAnswer_;
        if (::send(connection, answer.constData(), answer.size(), MSG_NOSIGNAL) != answer.size()) return;
        if (floodOpenOnly_ && hello[4] != 'O') return;
        // The flood goes on until it is all out or the program has closed its end; a program
        // that is slow to read only makes a send wait its bound.
        const QByteArray chunk(4096, 'I');
        const auto floodEnd = std::chrono::steady_clock::now() + floodFor_;
        for (qint64 sent = 0; sent < floodBytes_ && !stopping_;) {
            if (floodFor_.count() > 0 && std::chrono::steady_clock::now() >= floodEnd) break;
            const ssize_t out = ::send(connection, chunk.constData(), chunk.size(), MSG_NOSIGNAL);
            if (out > 0)
                sent += out;
            else if (out == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                break;
        }
    }

    QByteArray queryAnswer_, openAnswer_;
    qint64 floodBytes_;
    bool floodOpenOnly_;
    std::chrono::milliseconds floodFor_;
    QByteArray path_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> hellos_{0}; // written by the far end's thread, read by the test
    std::thread thread_;
};

} // namespace

class FaultFarEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Qt's own pool threads (an event descriptor each) linger 30 s after their work and
        // would count as left behind: they end as soon as they are idle instead.
        QThreadPool::globalInstance()->setExpiryTimeout(0);
    }

    // A hostile far end among the adapters: whatever it answers, the program passes over it,
    // leaves nothing behind from it, goes on scanning and opens the sound adapter once it comes.
    void hostileFarEndIsPassedOver_data() {
        QTest::addColumn<QByteArray>("queryAnswer");
        QTest::addColumn<QByteArray>("openAnswer");
        QTest::addColumn<int>("floodBytes");
        const QByteArray identity = QByteArray("I\x0cVarnek RS485\x07HOSTILE", 22);
        QTest::newRow("unknown record type") << QByteArray("X\x0cVarnek RS485") << QByteArray() << 0;
        QTest::newRow("identity without its serial number")
            << QByteArray("I\x0cVarnek RS485") << QByteArray() << 0;
        QTest::newRow("closed in the middle of the description")
            << QByteArray("I\x0cVarn") << QByteArray() << 0;
        QTest::newRow("oversized description")
            << QByteArray("I\xff") + QByteArray(255, 'V') + QByteArray("\x07HOSTILE") << QByteArray() << 0;
        QTest::newRow("oversized serial number")
            << QByteArray("I\x0cVarnek RS485\xff") + QByteArray(255, 'S') << QByteArray() << 0;
        QTest::newRow("identity followed by a flood") << identity << QByteArray("Z") << (4 << 20);
        QTest::newRow("open answered with an unknown record") << identity << QByteArray("Z") << 0;
        QTest::newRow("open closed before its answer") << identity << QByteArray() << 0;
        QTest::newRow("open answered by a flood") << identity << QByteArray("Z") << (4 << 20);
    }
    void hostileFarEndIsPassedOver() {
        QFETCH(QByteArray, queryAnswer);
        QFETCH(QByteArray, openAnswer);
        QFETCH(int, floodBytes);
        // The window's own descriptors count too: they must all be gone once it is.
        const int descriptors = OpenDescriptors();
        {
            Connected w;
            HostileFarEnd hostile(queryAnswer, openAnswer, floodBytes);
            // Three scans at least have met it, and none of them took it.
            QTRY_VERIFY_WITH_TIMEOUT(hostile.Hellos() >= 3, 20000);
            QVERIFY(!w.form->FTDIUSB1->Enabled());
            QCOMPARE(w.ui().LB_USBRS485->text(), QStringLiteral("USB-Modul:"));
            Simulator sound({"--no-timing"});
            QVERIFY2(sound.Ready(), sound.Errors());
            QVERIFY(w.WaitForLink());
            QVERIFY2(w.ui().LB_USBRS485->text().contains(QStringLiteral("VSIM0001")),
                     qPrintable(w.ui().LB_USBRS485->text()));
            w.ui().Button1->click();
            QTRY_COMPARE_WITH_TIMEOUT(w.ui().Memo1->text(), QStringLiteral("\r\nRun:  06 "), 10000);
            QVERIFY(w.errorBoxes.isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(OpenDescriptors() <= descriptors, 10000);
    }

    // An adapter that, once opened, floods the program with bytes as fast as the socket takes
    // them: far more than any module could send, all on one line of the log. For 10 s the
    // program serves it, its log keeps within its bound, its memory within 100 MB of its start,
    // and a click is still logged. The flood ends by itself: while bytes keep coming faster than
    // the program takes them (a slow sanitizer build), the link serves them from nested pumps and
    // this test's own wait would not get its turn before the flood ends.
    void floodingAdapterKeepsMemoryBounded() {
        Connected w;
        const qint64 residentAtStart = ResidentKiB();
        qint64 residentPeak = residentAtStart;
        QTimer sample;
        connect(&sample, &QTimer::timeout, w.form.get(),
                [&] { residentPeak = std::max(residentPeak, ResidentKiB()); });
        sample.start(100);
        HostileFarEnd flood(QByteArray("I\x0cVarnek RS485\x07HOSTILE", 22), QByteArray("A"),
                            std::numeric_limits<qint64>::max(), true,
                            std::chrono::milliseconds(Scaled(10000)));
        QVERIFY(w.WaitForLink());
        QTest::qWait(Scaled(10000));
        sample.stop();
        residentPeak = std::max(residentPeak, ResidentKiB());
        const qint64 logCharacters = w.ui().Memo1->length();
        qInfo("resident memory grew by %lld KiB at most; %lld characters in the log, which %s",
              residentPeak - residentAtStart, logCharacters,
              w.ui().Memo1->text().startsWith(LogView::droppedLinesMarker) ? "dropped older lines"
                                                                           : "dropped nothing");
        QCOMPARE_LE(logCharacters, w.ui().Memo1->maximumLength());
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        QVERIFY2(residentPeak - residentAtStart < 100'000'000 / 1024,
                 qPrintable(QString::number(residentPeak - residentAtStart)));
#endif
        w.ui().Button1->click();
        QVERIFY(w.ui().Memo1->text().contains(QStringLiteral("\r\nRun:  ")));
        QVERIFY(w.errorBoxes.isEmpty());
    }
};

QTEST_MAIN(FaultFarEndTest)
#include "tst_fault_far_end.moc"
