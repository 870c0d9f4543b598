// A producer storing bytes through the receive thread while the user-interface thread takes
// them in OnRxCount, long enough to show a lost notification or a torn count.
#include "link/FTDIUSB.h"
#include "testing/RecordingDriver.h"

#include <QtTest>
#include <atomic>
#include <memory>
#include <random>
#include <thread>

class LinkStressTest : public QObject {
    Q_OBJECT

private slots:
    void producerAndReaderAgree_data() {
        QTest::addColumn<quint32>("threshold");
        QTest::addColumn<int>("largestRead");
        QTest::newRow("one byte at a time") << 1u << 1;
        QTest::newRow("threshold 7, reads up to 3") << 7u << 3;
        QTest::newRow("threshold 64, reads up to 200") << 64u << 200;
    }
    void producerAndReaderAgree() {
        QFETCH(quint32, threshold);
        QFETCH(int, largestRead);
        RecordingDriver driver;
        driver.devices = {{"Varnek RS485", "SER1"}};
        TFTDIUSB link;
        link.SetDevice_Number(0);
        link.SetEnabled(true);
        QVERIFY(link.Enabled());
        link.SetRxEventCount(threshold);

        std::mt19937 random(threshold);
        QByteArray got;
        link.OnRxCount = [&](TFTDIUSB* sender) {
            char buffer[256];
            const auto want = std::uniform_int_distribution<int>(1, largestRead)(random);
            const auto taken = sender->ReadData(std::uint32_t(want), buffer);
            QVERIFY(taken >= 1);
            got.append(buffer, int(taken));
        };

        std::atomic<bool> done{false};
        std::atomic<bool> stalled{false};
        std::atomic<std::int64_t> produced{0};
        std::thread producer([&] {
            std::mt19937 sizes(99);
            QElapsedTimer timer;
            timer.start();
            std::int64_t next = 0;
            while (timer.elapsed() < 2000 && next < 3000000) {
                // Keep well below the ring size so nothing is dropped.
                if (driver.Buffered() + std::size_t(link.RxDataCount()) > 100000) {
                    std::this_thread::yield();
                    continue;
                }
                const int size = std::uniform_int_distribution<int>(1, 150)(sizes);
                QByteArray chunk(size, Qt::Uninitialized);
                for (int i = 0; i < size; ++i)
                    chunk[i] = static_cast<char>((next + i) % 251);
                next += size;
                driver.Feed(chunk);
                produced = next;
                // Every other chunk waits until the reader is through: the next chunk then
                // arrives just as the reader finishes, where a lost notification would hide.
                if ((next & 1) == 0) continue;
                QElapsedTimer stall;
                stall.start();
                while (driver.Buffered() != 0 || std::uint32_t(link.RxDataCount()) >= threshold) {
                    if (stall.elapsed() > 3000) {
                        stalled = true;
                        break;
                    }
                    std::this_thread::yield();
                }
                if (stalled) break;
            }
            done = true;
        });
        // A plain event loop wakes at once for each notification, which makes the reader
        // finish right as the next chunk arrives as often as possible.
        QEventLoop loop;
        QTimer poll;
        connect(&poll, &QTimer::timeout, &loop, [&] {
            if (done) loop.quit();
        });
        poll.start(10);
        loop.exec();
        producer.join();
        QVERIFY2(!stalled, "bytes waited at the threshold without a notification");
        const std::int64_t total = produced;
        // Without a lost notification the reader ends below the threshold with nothing missing.
        QTRY_VERIFY_WITH_TIMEOUT(driver.Buffered() == 0 && got.size() + link.RxDataCount() == total &&
                                     link.RxDataCount() < threshold,
                                 10000);
        for (int i = 0; i < got.size(); ++i) {
            if (got[i] != static_cast<char>(i % 251))
                QFAIL(qPrintable(QStringLiteral("byte %1 out of order").arg(i)));
        }
        qInfo("%lld bytes", static_cast<long long>(total));
        link.SetEnabled(false);
    }
};

QTEST_GUILESS_MAIN(LinkStressTest)
#include "tst_link_stress.moc"
