// Fuzz target: the reply handler of the real main window (offscreen) on the recording driver.
// The input is a script: random byte chunks from the module with command clicks and snapshot
// requests between them. Checked after every step: PendingReplyBytes never negative; every
// byte from the module stands exactly once, in arrival order, in the log or in a shown snapshot
// line (or is held for the snapshot still outstanding); a snapshot line is shown only when its
// first byte was 0x06 and 50 or more bytes came.
#include "link/testing/RecordingDriver.h"
#include "ui_main.h"
#include "window/ErrorBox.h"
#include "window/main.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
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

// Runs the reply handler the way the link would, until the ring is empty, and accounts for
// what each call wrote: the log line a click writes is outside any call, so whatever a call
// appends to the log are reply bytes.
class Run {
public:
    explicit Run(TForm_Main& form) : form_(form) {}

    void Deliver(const QByteArray& chunk) {
        fed_ += chunk;
        const qint64 expected = form_.FTDIUSB1->RxDataCount() + chunk.size();
        harness->driver->Feed(chunk);
        QDeadlineTimer deadline(10000);
        while (form_.FTDIUSB1->RxDataCount() < expected && !deadline.hasExpired())
            QThread::usleep(20);
        if (form_.FTDIUSB1->RxDataCount() < expected) Fail("the bytes never reached the receive ring");
        while (form_.FTDIUSB1->RxDataCount() > 0) {
            const qint64 before = form_.FTDIUSB1->RxDataCount();
            const qsizetype logBefore = form_.ui->Memo1->length();
            // The handler never reads the line, so emptying it tells every new showing apart.
            form_.ui->Label_Memory->clear();
            form_.FTDIUSB1RxCount(form_.FTDIUSB1);
            if (PendingReplyBytes < 0) Fail("PendingReplyBytes is negative");
            if (form_.FTDIUSB1->RxDataCount() >= before) Fail("a call took no byte");
            if (!ParseHex(form_.ui->Memo1->text().mid(logBefore), accounted_))
                Fail("the log gained something other than reply bytes");
            if (!form_.ui->Label_Memory->text().isEmpty()) TakeSnapshotLine(form_.ui->Label_Memory->text());
        }
    }

    // Everything fed stands once, in order, where it belongs.
    void Check() const {
        QByteArray held;
        if (ReadingVariables && !ParseHex(SnapshotText, held)) Fail("the held snapshot text is no byte list");
        if (accounted_ + held != fed_) Fail("a byte was lost, doubled or moved");
    }

private:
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
    QByteArray fed_;
    QByteArray accounted_;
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
    harness->form->FTDIUSB1->SetDevice_Number(0);
    harness->form->FTDIUSB1->SetEnabled(true);
    if (!harness->form->FTDIUSB1->Enabled()) Fail("the link did not open");
    // The fuzzer calls the reply handler itself, with exactly the bytes it fed waiting.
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
// bytes follows; 0x40..0x7F clicks command button (b - 0x40) mod 13; 0x80 and above asks for
// a snapshot. A click or request while a snapshot is outstanding is left out, as it would
// first wait up to 3 s for the snapshot.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TForm_Main& form = *harness->form;
    ResetProtocolState();
    form.ui->Memo1->setText(QString());
    harness->driver->ClearCalls(); // the recorded wire would grow with every run
    Run run(form);
    std::size_t position = 0;
    while (position < size) {
        const std::uint8_t step = data[position++];
        if (step < 0x40) {
            const std::size_t length = std::min<std::size_t>(step + 1u, size - position);
            run.Deliver(
                QByteArray(reinterpret_cast<const char*>(data + position), static_cast<qsizetype>(length)));
            position += length;
        } else if (!ReadingVariables) {
            if (step < 0x80)
                (form.*kCommands[(step - 0x40) % std::size(kCommands)])(nullptr);
            else
                form.Button9Click(nullptr);
        }
        run.Check();
    }
    return 0;
}
