// Fuzz target: the reply handler of the real main window (offscreen) on the recording driver.
// The input is a script: random byte chunks from the module with command clicks and snapshot
// requests between them, and loops opened inside the reply handler's closing pump (a modal
// loop as a dialog or an error box runs it, the download) in which further bytes arrive through
// the link's own notifications. Checked after every step: PendingReplyBytes never negative;
// every byte from the module stands exactly once, in arrival order, in the log or in a shown
// snapshot line (or is held for the snapshot still outstanding); a snapshot line is shown only
// when its first byte was 0x06 and 50 or more bytes came; bytes that arrive in a nested loop
// are served there.
#include "testing/RecordingDriver.h"
#include "ui_Form_Main.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"
#include "window/OpenDialog.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

struct Harness {
    std::unique_ptr<QTemporaryDir> runtimeDirectory;
    QString downloadFile;
    std::unique_ptr<QApplication> application;
    std::unique_ptr<RecordingDriver> driver;
    std::unique_ptr<TForm_Main> form;
};
Harness* harness = nullptr;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "reply handler: %s\n", what);
    std::abort();
}

// The bytes written as "06 A5 " in text, or false when text is not only such groups.
bool ParseHex(QStringView text, QByteArray& bytes) {
    if (text.size() % 3 != 0) return false;
    const QStringView digits = u"0123456789ABCDEF";
    for (qsizetype i = 0; i < text.size(); i += 3) {
        const qsizetype high = digits.indexOf(text[i]);
        const qsizetype low = digits.indexOf(text[i + 1]);
        if (high < 0 || low < 0 || text[i + 2] != u' ') return false;
        bytes.append(static_cast<char>(high * 16 + low));
    }
    return true;
}

// The command buttons; none of them reads a field that
// the fuzzer could have spoiled, so each one sends its frame.
using Click = void (TForm_Main::*)(QObject*);
const Click kCommands[] = {&TForm_Main::Button1Click,  &TForm_Main::Button2Click,  &TForm_Main::Button3Click,
                           &TForm_Main::Button4Click,  &TForm_Main::Button5Click,  &TForm_Main::Button6Click,
                           &TForm_Main::Button7Click,  &TForm_Main::Button10Click, &TForm_Main::Button11Click,
                           &TForm_Main::Button12Click, &TForm_Main::Button13Click, &TForm_Main::Button15Click,
                           &TForm_Main::Button16Click};

// The log line the download writes; the only text but reply bytes the log gains inside a call.
const QString kDownloadLine = QStringLiteral("\r\nWrite EEPROM File:  ");
// The file the download sends: each byte owes one reply byte.
constexpr int kDownloadBytes = 3;

// Runs the reply handler the way the link would, until the ring is empty, and accounts for
// what each call wrote: the log line a click writes is outside any call, so whatever a call
// appends to the log are reply bytes. Calls nested in another call's closing pump are
// accounted as they come: before and after every call, whatever the log and the snapshot line
// gained since is taken, in that order (a call either logs or shows, never both).
class Run {
public:
    explicit Run(TForm_Main& form) : form_(form), handler_(form.FTDIUSB1->OnRxCount) {
        logPosition_ = form_.ui->Memo1->length();
        form_.ui->Label_Memory->clear();
        form_.FTDIUSB1->OnRxCount = [this](TFTDIUSB*) { Call(); };
    }
    ~Run() { form_.FTDIUSB1->OnRxCount = handler_; }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Direct calls, with exactly the bytes fed waiting (notifications held back).
    void Deliver(const QByteArray& chunk) {
        Feed(chunk);
        while (form_.FTDIUSB1->RxDataCount() > 0)
            Call();
    }

    // As Deliver, with a loop opened in the closing pump of the first call, in which `inside`
    // arrives through the link's notifications and is served by calls nested there.
    void DeliverWithNestedLoop(const QByteArray& chunk, const QByteArray& inside, bool download) {
        // Without a byte there is no call, and no pump to open the loop in.
        if (chunk.isEmpty()) {
            Deliver(inside);
            return;
        }
        QTimer::singleShot(0, &form_, [this, inside, download] {
            try {
                NestedLoop(inside, download);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "%s\n", error.what());
                Fail("the nested loop ended with an error");
            }
        });
        Feed(chunk);
        // From here on the link announces bytes, as the window's link always does: what the
        // first call leaves waiting (it takes only what is owed) is announced when it rearms.
        form_.FTDIUSB1->SetRxEventCount(1);
        while (form_.FTDIUSB1->RxDataCount() > 0)
            Call();
        form_.FTDIUSB1->SetRxEventCount(UINT32_MAX);
        if (!loopRan_) Fail("the nested loop did not run in the closing pump");
        loopRan_ = false;
    }

    // Everything fed stands once, in order, where it belongs.
    void Check() {
        TakeNews();
        QByteArray held;
        if (form_.Requests.ReadingVariables && !ParseHex(form_.Requests.SnapshotText, held))
            Fail("the held snapshot text is no byte list");
        if (accounted_ + held != fed_) Fail("a byte was lost, doubled or moved");
    }

    // A click writes its log line outside any call.
    void Click(void (TForm_Main::*handler)(QObject*)) {
        TakeNews();
        (form_.*handler)(nullptr);
        logPosition_ = form_.ui->Memo1->length();
    }

private:
    void Feed(const QByteArray& chunk) {
        fed_ += chunk;
        const qint64 expected = form_.FTDIUSB1->RxDataCount() + chunk.size();
        harness->driver->Feed(chunk);
        // Nothing takes bytes meanwhile: this thread is the one that would.
        QDeadlineTimer deadline(10000);
        while (form_.FTDIUSB1->RxDataCount() < expected && !deadline.hasExpired())
            QThread::usleep(20);
        if (form_.FTDIUSB1->RxDataCount() < expected) Fail("the bytes never reached the receive ring");
    }

    void Call() {
        TakeNews();
        const qint64 before = form_.FTDIUSB1->RxDataCount();
        form_.FTDIUSB1RxCount(form_.FTDIUSB1);
        if (form_.Requests.PendingReplyBytes < 0) Fail("PendingReplyBytes is negative");
        // Nested calls took bytes too; this one took at least one before its pump.
        if (form_.FTDIUSB1->RxDataCount() >= before) Fail("a call took no byte");
        TakeNews();
    }

    // Runs inside a closing pump: a modal loop, or the download followed by one.
    void NestedLoop(const QByteArray& inside, bool download) {
        loopRan_ = true;
        TakeNews();
        // The download waits for an outstanding snapshot first, and may give it up: left out then.
        if (download && !form_.Requests.ReadingVariables) {
            form_.OpenDialog->TestChooser = [this, inside](const TOpenDialog&) {
                // The bytes come while the download runs; its log line follows the dialog.
                expectDownloadLine_ = true;
                Feed(inside);
                return harness->downloadFile;
            };
            form_.Button14Click(nullptr);
            TakeNews();
            if (expectDownloadLine_) Fail("the download wrote no log line");
        } else {
            Feed(inside);
        }
        QEventLoop modal;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, &modal, [this, &modal] {
            if (form_.FTDIUSB1->RxDataCount() == 0) modal.quit();
        });
        look.start(0);
        QTimer::singleShot(10000, &modal, &QEventLoop::quit);
        modal.exec();
        if (form_.FTDIUSB1->RxDataCount() != 0)
            Fail("bytes that came in a nested loop were not served there");
    }

    // What the log and the snapshot line gained since last looked at.
    void TakeNews() {
        QStringView news = QStringView(form_.ui->Memo1->text()).mid(logPosition_);
        if (expectDownloadLine_ && news.startsWith(kDownloadLine)) {
            news = news.mid(kDownloadLine.size());
            expectDownloadLine_ = false;
        }
        if (!ParseHex(news, accounted_)) Fail("the log gained something other than reply bytes");
        logPosition_ = form_.ui->Memo1->length();
        if (!form_.ui->Label_Memory->text().isEmpty()) {
            TakeSnapshotLine(form_.ui->Label_Memory->text());
            // The handler never reads the line, so emptying it tells every new showing apart.
            form_.ui->Label_Memory->clear();
        }
    }

    // The line ends with the 12-character time stamp.
    void TakeSnapshotLine(const QString& label) {
        QByteArray shown;
        if (label.size() < 12 || !ParseHex(QStringView(label).chopped(12), shown))
            Fail("the snapshot line is no byte list");
        if (shown.size() < 50) Fail("a snapshot was shown before 50 bytes came");
        if (static_cast<std::uint8_t>(shown[0]) != 0x06)
            Fail("a snapshot was shown whose first byte was not 06");
        accounted_ += shown;
    }

    TForm_Main& form_;
    const TNotifyEvent handler_;
    QByteArray fed_;
    QByteArray accounted_;
    qsizetype logPosition_ = 0;
    bool expectDownloadLine_ = false;
    bool loopRan_ = false;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    harness = new Harness;
    // The driver layer lists virtual adapters too: a directory of its own keeps others' away.
    harness->runtimeDirectory =
        std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/varnek-fuzz-XXXXXX"));
    QFile::setPermissions(harness->runtimeDirectory->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", harness->runtimeDirectory->path().toUtf8());
    harness->application = std::make_unique<QApplication>(*argc, *argv);
    harness->driver = std::make_unique<RecordingDriver>();
    harness->driver->devices = {{"Varnek RS485", "VFUZZ001"}};
    harness->form = std::make_unique<TForm_Main>();
    harness->form->Timer1->stop();
    harness->form->Timer2->stop();
    varnek::SetErrorPresenter([](const QString&, const QString& text) {
        std::fprintf(stderr, "error box: %s\n", text.toUtf8().constData());
        Fail("an error box came up");
    });
    harness->downloadFile = harness->runtimeDirectory->filePath(QStringLiteral("image.bin"));
    {
        QFile image(harness->downloadFile);
        if (!image.open(QIODevice::WriteOnly) ||
            image.write(QByteArray(kDownloadBytes, '\x5A')) != kDownloadBytes)
            Fail("cannot write the download's file");
    }
    harness->form->FTDIUSB1->SetDevice_Number(0);
    harness->form->FTDIUSB1->SetEnabled(true);
    if (!harness->form->FTDIUSB1->Enabled()) Fail("the link did not open");
    // The fuzzer calls the reply handler itself, with exactly the bytes it fed waiting; only in
    // the loops nested in a call's closing pump does the link announce bytes.
    harness->form->FTDIUSB1->SetRxEventCount(UINT32_MAX);
    // libFuzzer ends with exit(): the link's threads must be gone before the link's own
    // statics are destroyed, which happens after this (registered later than they were made).
    std::atexit([] {
        harness->form.reset();
        harness->driver.reset();
        harness->application.reset();
    });
    return 0;
}

// Input: a script of steps, each one byte then its data. Byte b: b < 0x40 a chunk of b + 1
// bytes follows; 0x40..0x7F clicks command button (b - 0x40) mod 13; 0x80..0xBF asks for a
// snapshot; 0xC0 and above: a length byte and a chunk, delivered as by b < 0x40, then a length
// byte and a chunk that arrives in a loop opened in the first call's closing pump, a modal loop
// for even b, the download for odd b. A click or request while a snapshot is outstanding is
// left out, as it would first wait up to 3 s for the snapshot.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TForm_Main& form = *harness->form;
    // Every input starts from a fresh protocol state and display.
    form.Requests = varnek::RequestEngine();
    form.DisplayUpdating = false;
    form.OutputByte = form.InputByte = form.ExternalInputByte = 0;
    form.ui->Memo1->setText(QString());
    harness->driver->ClearCalls(); // the recorded wire would grow with every run
    Run run(form);
    std::size_t position = 0;
    const auto takeChunk = [&](std::size_t length) {
        length = std::min(length, size - position);
        QByteArray chunk(reinterpret_cast<const char*>(data + position), static_cast<qsizetype>(length));
        position += length;
        return chunk;
    };
    while (position < size) {
        const std::uint8_t step = data[position++];
        if (step < 0x40) {
            run.Deliver(takeChunk(step + 1u));
        } else if (step >= 0xC0) {
            const std::size_t first = position < size ? data[position++] % 64u + 1 : 1;
            const QByteArray chunk = takeChunk(first);
            const std::size_t second = position < size ? data[position++] % 64u + 1 : 1;
            run.DeliverWithNestedLoop(chunk, takeChunk(second), (step & 1) != 0);
        } else if (!form.Requests.ReadingVariables) {
            if (step < 0x80)
                run.Click(kCommands[(step - 0x40) % std::size(kCommands)]);
            else
                run.Click(&TForm_Main::Button9Click);
        }
        run.Check();
    }
    return 0;
}
