// The one set-up of the main window for tests: the protocol state reset, the link over the
// recording driver (or over the program's own driver, to meet simulated adapters), error boxes
// caught instead of shown, and all of it restored when the fixture goes out of scope, also
// when a test returns early. Helpers read back what went on the wire.
#pragma once

#include "testing/RecordingDriver.h"
#include "ui_Form_Main.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

namespace window_test {

// One frame as written: the address and the body after it.
struct SentFrame {
    std::uint8_t address;
    std::vector<std::uint8_t> body; // 0x00, command, payload length, payload, checksum
    std::uint8_t Command() const { return body.size() > 1 ? body[1] : 0xFF; }
    std::uint8_t Payload(std::size_t index) const { return body.at(3 + index); }
};

// The adapters the recording driver lists: description and serial number of each.
using Devices = std::vector<RecordingDriver::Device>;

// The driver the window's link meets.
enum class Driver {
    Recording, // the recording driver, listing the given devices
    Program,   // the program's own, which finds the simulators' virtual adapters
};

class Window {
public:
    std::unique_ptr<RecordingDriver> driver; // only over the recording driver
    std::unique_ptr<TForm_Main> form;
    QStringList errorBoxes; // the texts the error box would have shown

    // The driver exists before the window, so the window's link never meets another one.
    explicit Window(Driver over = Driver::Recording, Devices devices = {}) {
        if (over == Driver::Recording) {
            driver = std::make_unique<RecordingDriver>();
            driver->devices = std::move(devices);
        }
        form = std::make_unique<TForm_Main>();
        previousPresenter_ = varnek::SetErrorPresenter(
            [this](const QString&, const QString& text) { errorBoxes.append(text); });
    }
    ~Window() {
        form.reset();
        varnek::SetErrorPresenter(previousPresenter_);
        driver.reset();
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    Ui::TForm_Main& ui() const { return *form->ui; }

    // Opens the first listed adapter at once instead of by the first scan.
    void Open() {
        form->FTDIUSB1->SetDevice_Number(0);
        form->FTDIUSB1->SetEnabled(true);
    }
    void Close() { form->FTDIUSB1->SetEnabled(false); }

    // Values every command button can send: the write address and data, the read address, the
    // cycle time and the external-input byte in decimal and hexadecimal forms.
    void FillCommandFields() {
        ui().ED_W_Adr->setText(QStringLiteral("300"));
        ui().ED_W_Data->setText(QStringLiteral("171"));
        ui().ED_R_Adr->setText(QStringLiteral("$1FF"));
        ui().ED_TaskZeit->setText(QStringLiteral("300"));
        ui().ED_InputExt_Data->setText(QStringLiteral("0x81"));
    }

    // The window's own scan finds and opens an adapter (an upper bound: a loaded machine
    // running the sanitizers may take many scans).
    bool WaitForLink() {
        QDeadlineTimer deadline(20000);
        while (!form->FTDIUSB1->Enabled() && !deadline.hasExpired())
            QTest::qWait(20);
        return form->FTDIUSB1->Enabled();
    }

    // Calls of the driver whose text begins with prefix, e.g. "FT_SetBaudRate(".
    QStringList CallsStartingWith(const QString& prefix) const {
        QStringList matching;
        for (const QString& call : driver->Calls())
            if (call.startsWith(prefix)) matching.append(call);
        return matching;
    }

    // Every frame written: a mark-parity character opens one.
    std::vector<SentFrame> Frames() const {
        std::vector<SentFrame> frames;
        for (const auto& character : driver->Wire()) {
            if (character.parity == Parity_MARK) {
                frames.push_back({character.byte, {}});
            } else if (!frames.empty()) {
                frames.back().body.push_back(character.byte);
            }
        }
        return frames;
    }

    // The external-input bytes sent ("Input Extern" is command 13), in order.
    std::vector<int> InputExternBytes() const {
        std::vector<int> bytes;
        for (const SentFrame& frame : Frames())
            if (frame.Command() == 13 && frame.body.size() == 5) bytes.push_back(frame.Payload(0));
        return bytes;
    }

    // Every character written since the last ClearCalls, as "01M 00 08 00 08" (M marks mark
    // parity; bytes without a mark had space parity).
    QString WireText() const {
        QStringList characters;
        for (const auto& c : driver->Wire()) {
            QString text = QStringLiteral("%1").arg(c.byte, 2, 16, QLatin1Char('0')).toUpper();
            if (c.parity == Parity_MARK)
                text += QLatin1Char('M');
            else if (c.parity != Parity_SPACE)
                text += QLatin1Char('?'); // neither mark nor space: always wrong
            characters.append(text);
        }
        return characters.join(QLatin1Char(' '));
    }

    // The order of line-setting changes (P) and writes (W, with their byte count) since
    // the last ClearCalls; consecutive line-setting calls count as one change.
    QString CallShape() const {
        QString shape;
        for (const QString& call : driver->Calls()) {
            if (call.startsWith(u"FT_W32_WriteFile(")) {
                shape += QStringLiteral("W%1 ").arg(call.section(u'(', 1).section(u':', 0, 0));
            } else if (call.startsWith(u"FT_W32_SetCommState") ||
                       call.startsWith(u"FT_SetDataCharacteristics")) {
                if (!shape.endsWith(u"P ")) shape += u"P ";
            }
        }
        return shape.trimmed();
    }

    // Delivers bytes to the receive ring without the link raising OnRxCount, so that a
    // test calls the reply handler itself with exactly the bytes it wants waiting.
    void HoldNotifications() { form->FTDIUSB1->SetRxEventCount(UINT32_MAX); }
    void FeedAndWait(const QByteArray& bytes) {
        const qint64 expected = form->FTDIUSB1->RxDataCount() + bytes.size();
        driver->Feed(bytes);
        QDeadlineTimer deadline(10000);
        while (form->FTDIUSB1->RxDataCount() < expected && !deadline.hasExpired())
            QThread::usleep(50);
        QCOMPARE_GE(form->FTDIUSB1->RxDataCount(), expected);
    }

private:
    varnek::ErrorPresenter previousPresenter_;
};

// The window over the program's own driver and the backends installed, counting the link's
// disconnects: what the tests of real adapter paths (emulated chip, tty, sysfs) look at.
struct ProgramWindow : Window {
    int disconnects = 0;

    ProgramWindow() : Window(Driver::Program) {
        auto restart = form->FTDIUSB1->OnDisconnect;
        form->FTDIUSB1->OnDisconnect = [this, restart](TFTDIUSB* sender) {
            ++disconnects;
            restart(sender);
        };
    }
    QString Label() { return ui().LB_USBRS485->text(); }
};

} // namespace window_test
