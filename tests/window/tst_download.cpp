// The program download: frames per file byte on the wire, the address counter's wrap,
// the dialog cancelled, file and conversion failures and what they leave behind, no link
// (closed, or lost during the dialog), the module address read per byte, the progress bar, the file always
// closed, and an adapter lost in the middle.
#include "tst_protocol_fixture.h"
#include "window/DialogFilter.h"
#include "window/OpenDialog.h"

#include "runtime/ByteFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using protocol_test::Window;

namespace {

int OpenDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files).size());
}

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The expected frame of file byte `index` at module 1.
QString FrameText(int index, std::uint8_t data, std::uint8_t module = 1) {
    const std::uint8_t low = std::uint8_t(index), high = std::uint8_t(index >> 8);
    const std::uint8_t sum = std::uint8_t(0x05 + 0x03 + low + high + data);
    return QStringLiteral("%1M 00 05 03 %2 %3 %4 %5")
        .arg(module, 2, 16, QLatin1Char('0'))
        .arg(low, 2, 16, QLatin1Char('0'))
        .arg(high, 2, 16, QLatin1Char('0'))
        .arg(data, 2, 16, QLatin1Char('0'))
        .arg(sum, 2, 16, QLatin1Char('0'))
        .toUpper();
}

void Choose(Window& w, const QString& path) {
    w.form->OpenDialog->TestChooser = [path](const TOpenDialog&) { return path; };
}

} // namespace

class DownloadTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void threeByteFile() {
        Window w;
        Choose(w, WriteFile(dir, QStringLiteral("three.bin"), QByteArray("\xAA\xBB\xCC")));
        w.ui().Button14->click();
        QCOMPARE(w.WireText(), QStringLiteral("01M 00 05 03 00 00 AA B2 01M 00 05 03 01 00 BB C4 "
                                              "01M 00 05 03 02 00 CC D6"));
        QString shape;
        for (int frame = 0; frame < 3; ++frame)
            shape += QStringLiteral("P W1 P W1 W1 W1 W1 W1 W1 W1 ");
        QCOMPARE(w.CallShape(), shape.trimmed());
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nWrite EEPROM File:  "));
        QCOMPARE(w.form->Requests.PendingReplyBytes, 3);
        QVERIFY(w.errorBoxes.isEmpty());
        QCOMPARE(w.form->OpenDialog->FileName, dir.filePath(QStringLiteral("three.bin")));
    }

    void addressWrapsAfter65535() {
        Window w;
        QByteArray image(65537, '\0');
        for (int i = 0; i < image.size(); ++i)
            image[i] = char(i * 13 + 7);
        Choose(w, WriteFile(dir, QStringLiteral("wrap.bin"), image));
        w.ui().Button14->click();
        const auto wire = w.driver->Wire();
        QCOMPARE(wire.size(), std::size_t(65537) * 8);
        const QStringList characters = w.WireText().split(u' ');
        auto frame = [&](int index) { return QStringList(characters.mid(index * 8, 8)).join(u' '); };
        QCOMPARE(frame(0), FrameText(0, std::uint8_t(image[0])));
        QCOMPARE(frame(65535), FrameText(65535, std::uint8_t(image[65535])));
        QCOMPARE(frame(65536), FrameText(0, std::uint8_t(image[65536]))); // address 00 00 again
        QCOMPARE(w.form->Requests.PendingReplyBytes, 65537);
    }

    // What each way of ending early leaves behind; the file is closed on every path.
    void endingsLeaveWhatTheyLeave_data() {
        // "cancel", "missing", "directory", "fifo" (a named pipe), a path from "/", or a file's bytes as hex
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("moduleAddress");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("wire");
        QTest::addColumn<bool>("pollStillOn");
        QTest::addColumn<bool>("pollRunning");  // the poll timer is left running through the click
        QTest::addColumn<bool>("tickInDialog"); // a poll tick asks for a snapshot while the dialog is open
        const QString line = QStringLiteral("\r\nWrite EEPROM File:  ");
        QTest::newRow("cancelled") << "cancel"
                                   << "1"
                                   << ""
                                   << "" << 0 << "" << true << false << false;
        QTest::newRow("missing file") << "missing"
                                      << "1"
                                      << "Datei nicht gefunden."
                                      << "" << 0 << "" << false << false << false;
        QTest::newRow("directory") << "directory"
                                   << "1"
                                   << "Dateizugriff verweigert."
                                   << "" << 0 << "" << false << false << false;
        QTest::newRow("empty file") << ""
                                    << "1"
                                    << "" << line << 0 << "" << false << false << false;
        QTest::newRow("module address fails at the first byte")
            << "AABB"
            << "abc"
            << "'abc' ist kein gültiger Integerwert." << line << 1 << "" << false << false << false;
        QTest::newRow("one byte") << "11"
                                  << "3"
                                  << "" << line << 1 << "03M 00 05 03 00 00 11 19" << false << false << false;
        QTest::newRow("cancelled while the poll runs") << "cancel"
                                                       << "1"
                                                       << ""
                                                       << "" << 0 << "" << true << true << false;
        QTest::newRow("named pipe") << "fifo"
                                    << "1"
                                    << "Dateizugriff verweigert."
                                    << "" << 0 << "" << false << false << false;
        QTest::newRow("device") << "/dev/null"
                                << "1"
                                << "Dateizugriff verweigert."
                                << "" << 0 << "" << false << false << false;
        QTest::newRow("snapshot asked for during the dialog")
            << "11"
            << "1"
            << "" << line << 1 << "01M 00 08 00 08 01M 00 05 03 00 00 11 19" << false << false << true;
    }
    void endingsLeaveWhatTheyLeave() {
        QFETCH(QString, file);
        QFETCH(QString, moduleAddress);
        QFETCH(QString, box);
        QFETCH(QString, log);
        QFETCH(int, pending);
        QFETCH(QString, wire);
        QFETCH(bool, pollStillOn);
        QFETCH(bool, pollRunning);
        QFETCH(bool, tickInDialog);
        Window w;
        w.ui().CheckBox9->setChecked(true);
        QVERIFY(w.form->Timer1->isActive());
        // Otherwise no poll frames in the way; the box decides what runs.
        if (!pollRunning) w.form->Timer1->stop();
        w.ui().Edit1->setText(moduleAddress);
        // A pipe nobody writes to would hold an opening that waits for a writer for good; this
        // late writer ends such a wait, so that a download that waited fails instead of hanging.
        std::atomic<bool> clicked{false};
        std::thread lateWriter;
        if (file == u"cancel")
            w.form->OpenDialog->TestChooser = [](const TOpenDialog&) { return QString(); };
        else if (file == u"fifo") {
            const QString path = dir.filePath(QStringLiteral("pipe.bin"));
            QFile::remove(path);
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            Choose(w, path);
            lateWriter = std::thread([&clicked, native = QFile::encodeName(path)] {
                for (int waited = 0; waited < 500 && !clicked; ++waited)
                    QThread::msleep(10);
                const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK);
                if (writer >= 0) ::close(writer);
            });
        } else if (file.startsWith(u'/'))
            Choose(w, file);
        else if (file == u"missing")
            Choose(w, dir.filePath(QStringLiteral("does-not-exist.bin")));
        else if (file == u"directory")
            Choose(w, dir.path());
        else
            Choose(w, WriteFile(dir, QStringLiteral("case.bin"), QByteArray::fromHex(file.toLatin1())));
        if (tickInDialog) {
            const auto choose = w.form->OpenDialog->TestChooser;
            w.form->OpenDialog->TestChooser = [&w, choose](const TOpenDialog& dialog) {
                w.form->Timer1Timer(w.form->Timer1);
                return choose(dialog);
            };
        }
        const int descriptorsBefore = OpenDescriptors();

        w.ui().Button14->click();
        clicked = true;
        if (lateWriter.joinable()) lateWriter.join();

        QCOMPARE(w.errorBoxes, box.isEmpty() ? QStringList() : QStringList{box});
        if (pollRunning) QCOMPARE(w.form->Timer1->isActive(), pollStillOn);
        if (tickInDialog) QVERIFY(w.form->Requests.ReadingVariables); // the download went on regardless
        QCOMPARE(w.ui().Memo1->text(), log);
        QCOMPARE(w.form->Requests.PendingReplyBytes, pending);
        QCOMPARE(w.WireText(), wire);
        QCOMPARE(w.ui().CheckBox9->isChecked(), pollStillOn);
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
        QVERIFY(!w.ui().Button14->findChild<QWidget*>(QStringLiteral("DownloadProgress")));
    }

    void readOnlyFileDownloads() {
        Window w;
        const QString path = WriteFile(dir, QStringLiteral("readonly.bin"), QByteArray("\x5A"));
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
        Choose(w, path);
        w.ui().Button14->click();
        QCOMPARE(w.WireText(), FrameText(0, 0x5A));
    }

    // The file's second block cannot be read: the bytes before it are sent, the box shows
    // the error, the file is closed.
    void readErrorInTheMiddle() {
        Window w;
        QByteArray image(65536 + 100, '\x01');
        const QString path = WriteFile(dir, QStringLiteral("breaks.bin"), image);
        Choose(w, path);
        const int descriptorsBefore = OpenDescriptors();
        // Once the download runs, its descriptor is turned into one that cannot be read.
        QTimer::singleShot(0, w.form.get(), [&] {
            for (const QFileInfo& entry : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files)) {
                if (entry.symLinkTarget() != QFileInfo(path).canonicalFilePath()) continue;
                const int writeOnly = ::open(QFile::encodeName(path).constData(), O_WRONLY);
                QVERIFY(writeOnly >= 0);
                ::dup2(writeOnly, entry.fileName().toInt());
                ::close(writeOnly);
            }
        });
        w.ui().Button14->click();
        QCOMPARE(w.form->Requests.PendingReplyBytes, 65536);
        QCOMPARE(w.errorBoxes,
                 QStringList{varnek::ErrorBoxText(varnek::FileErrorText(varnek::FileErrorFromErrno(EBADF)))});
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nWrite EEPROM File:  "));
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
    }

    // The adapter pulled out in the middle: the download stops and names the first address
    // not sent, nothing is owed any more, and once the adapter is back a snapshot shows again.
    void lostLinkEndsTheDownload() {
        Window w;
        const QString path = WriteFile(dir, QStringLiteral("long.bin"), QByteArray(65536, '\x55'));
        w.form->OpenDialog->TestChooser = [path, &w](const TOpenDialog&) {
            w.form->Requests.ReadingVariables =
                true; // a snapshot outstanding too, asked for during the dialog
            return path;
        };
        QTimer unplug;
        connect(&unplug, &QTimer::timeout, w.form.get(), [&] {
            if (w.driver->Wire().size() < 100 * 8) return;
            unplug.stop();
            w.driver->Unplug();
        });
        unplug.start(0);

        w.ui().Button14->click();

        const std::size_t framesSent = w.driver->Wire().size() / 8;
        QVERIFY(framesSent >= 100 && framesSent < 65536);
        const QString hex = QStringLiteral("%1").arg(framesSent, 4, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(w.errorBoxes,
                 QStringList{QStringLiteral("Verbindung zum USB-Modul verloren, Datei ab Adresse %1 ($%2) "
                                            "nicht gesendet.")
                                 .arg(framesSent)
                                 .arg(hex)});
        QCOMPARE(w.form->Requests.PendingReplyBytes, 0);
        QVERIFY(!w.form->Requests.ReadingVariables);
        QVERIFY(!w.form->FTDIUSB1->Enabled());

        w.driver->refuseReads = false; // plugged in again
        w.Open();
        w.HoldNotifications();
        w.ui().Button9->click();
        w.FeedAndWait(protocol_test::Snapshot(0, 0, 0x81));
        w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
        QVERIFY(!w.ui().IMG_LED_O7->isHidden());
        QVERIFY(!w.form->Requests.ReadingVariables);
    }

    // An adapter that wedges in the middle: its line changes purge the bytes it took, so
    // frames stop leaving although every write was reported done. The download ends at once,
    // names the first address whose frame did not go out whole (the one whose body the next
    // frame's change purged), and owes no reply for the frames that did not go out.
    void wedgedAdapterEndsTheDownload() {
        Window w;
        const QString path = WriteFile(dir, QStringLiteral("wedged.bin"), QByteArray(65536, '\x55'));
        Choose(w, path);
        QTimer wedge;
        connect(&wedge, &QTimer::timeout, w.form.get(), [&] {
            if (w.driver->Wire().size() < 100 * 8) return;
            wedge.stop();
            w.driver->lineChangesPurge = true;
        });
        wedge.start(0);

        w.ui().Button14->click();

        // Whole frames, then the address byte of the frame whose body was purged.
        const std::size_t wire = w.driver->Wire().size();
        QCOMPARE(wire % 8, std::size_t(1));
        const std::size_t framesSent = wire / 8;
        QVERIFY(framesSent >= 99 && framesSent < 65536);
        const QString hex = QStringLiteral("%1").arg(framesSent, 4, 16, QLatin1Char('0')).toUpper();
        QCOMPARE(w.errorBoxes, QStringList{QStringLiteral("USB-Modul sendet nicht, Datei ab Adresse %1 ($%2) "
                                                          "nicht gesendet; USB-Modul abziehen, wieder "
                                                          "einstecken und die Datei erneut senden.")
                                               .arg(framesSent)
                                               .arg(hex)});
        QCOMPARE(w.form->Requests.PendingReplyBytes, int(framesSent));
        QVERIFY(w.form->FTDIUSB1->Enabled()); // a wedged adapter is not lost
        QCOMPARE(w.form->FTDIUSB1->Parity(), Parity_SPACE);
    }

    // A file cut short while it is sent: the bytes read before the cut still go out, the
    // download ends at the file's new end without an error box, and the file is closed.
    void fileShrunkWhileSent() {
        Window w;
        const QString path = WriteFile(dir, QStringLiteral("shrinks.bin"), QByteArray(200 * 1024, '\x5A'));
        Choose(w, path);
        const int descriptorsBefore = OpenDescriptors();
        QTimer shrink;
        connect(&shrink, &QTimer::timeout, w.form.get(), [&] {
            if (w.driver->Wire().size() < 100 * 8) return;
            shrink.stop();
            QCOMPARE(::truncate(QFile::encodeName(path).constData(), 66000), 0);
        });
        shrink.start(0);

        w.ui().Button14->click();

        QVERIFY(w.errorBoxes.isEmpty());
        QCOMPARE(w.form->Requests.PendingReplyBytes, 66000);
        QCOMPARE(w.driver->Wire().size(), std::size_t(66000) * 8);
        QCOMPARE(OpenDescriptors(), descriptorsBefore);
    }

    // Without a link nothing can be sent: the download says so at once, whether the link was
    // closed at the click or lost while the dialog was open, and owes the next link nothing.
    void noLinkSendsNothingAndSaysSo_data() {
        QTest::addColumn<bool>("lostInDialog");
        QTest::newRow("closed at the click") << false;
        QTest::newRow("lost while the dialog is open") << true;
    }
    void noLinkSendsNothingAndSaysSo() {
        QFETCH(bool, lostInDialog);
        Window w(lostInDialog);
        w.ui().CheckBox9->setChecked(true);
        w.form->Timer1->stop(); // no poll frames in the way
        const QString path = WriteFile(dir, QStringLiteral("five.bin"), QByteArray(5, '\x33'));
        bool dialogShown = false;
        w.form->OpenDialog->TestChooser = [&](const TOpenDialog&) {
            dialogShown = true;
            if (lostInDialog) {
                w.driver->Unplug();
                QDeadlineTimer deadline(10000);
                while (w.form->FTDIUSB1->Enabled() && !deadline.hasExpired())
                    QTest::qWait(10);
            }
            return path;
        };
        w.ui().Button14->click();
        QCOMPARE(dialogShown, lostInDialog);
        QCOMPARE(w.errorBoxes,
                 QStringList{QStringLiteral("Kein USB-Modul verbunden, Datei nicht gesendet.")});
        QCOMPARE(w.form->Requests.PendingReplyBytes, 0);
        QCOMPARE(w.WireText(), QString());
        QCOMPARE(w.ui().Memo1->text(), QString());
        QVERIFY(w.ui().CheckBox9->isChecked()); // nothing changed
    }

    void moduleAddressIsReadForEveryByte() {
        Window w;
        Choose(w, WriteFile(dir, QStringLiteral("two.bin"), QByteArray("\x01\x02")));
        // Typed while the download runs: it reaches the frames from the next byte on.
        QTimer::singleShot(0, w.form.get(), [&] { w.ui().Edit1->setText(QStringLiteral("2")); });
        w.ui().Button14->click();
        QCOMPARE(w.WireText(), FrameText(0, 0x01, 2) + u' ' + FrameText(1, 0x02, 2));
    }

    void progressShowsInsideTheButtonWhileRunning() {
        Window w;
        w.form->show();
        Choose(w, WriteFile(dir, QStringLiteral("progress.bin"), QByteArray(2000, '\x44')));
        const QRect geometry = w.ui().Button14->geometry();
        const QString caption = w.ui().Button14->text();
        bool seen = false;
        QRect stripe;
        QTimer::singleShot(0, w.form.get(), [&] {
            auto* progress = w.ui().Button14->findChild<QWidget*>(QStringLiteral("DownloadProgress"));
            seen = progress && progress->isVisible();
            if (progress) stripe = progress->geometry();
        });
        w.ui().Button14->click();
        QVERIFY(seen);
        QVERIFY(w.ui().Button14->rect().contains(stripe));
        QVERIFY(!w.ui().Button14->findChild<QWidget*>(QStringLiteral("DownloadProgress")));
        QCOMPARE(w.ui().Button14->geometry(), geometry);
        QCOMPARE(w.ui().Button14->text(), caption);
    }

    void dialogFilterIsOneEntry_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("the download's filter")
            << "Binär Datei (*.bin)|*.bin" << QStringList{"Binär Datei (*.bin)"};
        QTest::newRow("text without its pattern") << "Alle|*.*" << QStringList{"Alle (*.*)"};
        QTest::newRow("two pairs, two patterns")
            << "Bilder|*.bmp;*.png|Binär Datei (*.bin)|*.bin"
            << QStringList{"Bilder (*.bmp *.png)", "Binär Datei (*.bin)"};
    }
    void dialogFilterIsOneEntry() {
        QFETCH(QString, filter);
        QFETCH(QStringList, entries);
        QCOMPARE(varnek::NameFiltersFromPairs(filter), entries);
    }

    // The real dialog: title and filter, names that do not exist allowed, and the last
    // chosen file offered again.
    void dialogOffersTheLastFile() {
        TOpenDialog dialog;
        QCOMPARE(dialog.Title, QStringLiteral("Binär Datei laden"));
        const QString missing = dir.filePath(QStringLiteral("not-yet.bin"));
        QString title;
        QStringList filters, offered;
        QFileDialog::FileMode mode = QFileDialog::Directory;
        // Answers the dialog once it is shown, looking for it until it is.
        auto answer = [&](bool accept) {
            auto* poll = new QTimer(&dialog);
            connect(poll, &QTimer::timeout, &dialog, [&, poll, accept] {
                QFileDialog* shown = nullptr;
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* candidate = qobject_cast<QFileDialog*>(widget);
                        candidate && candidate->isVisible())
                        shown = candidate;
                if (!shown) return;
                poll->deleteLater();
                poll->stop();
                title = shown->windowTitle();
                filters = shown->nameFilters();
                offered = shown->selectedFiles();
                mode = shown->fileMode();
                if (accept) {
                    shown->selectFile(missing);
                    static_cast<QDialog*>(shown)->accept(); // as the Open button does
                } else {
                    shown->reject();
                }
            });
            poll->start(20);
        };
        dialog.FileName = missing; // as if chosen last time
        answer(false);
        QVERIFY(!dialog.Execute(nullptr));
        QCOMPARE(title, QStringLiteral("Binär Datei laden"));
        QCOMPARE(filters, QStringList{QStringLiteral("Binär Datei (*.bin)")});
        QCOMPARE(mode, QFileDialog::AnyFile);
        QCOMPARE(offered.value(0), missing);
        QCOMPARE(dialog.FileName, missing); // a cancel keeps the last choice
    }
};

QTEST_MAIN(DownloadTest)
#include "tst_download.moc"
