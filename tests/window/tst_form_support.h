// Shared set-up of the main window's operator tests: a window over the recording driver
// with discovery left to the test, error boxes caught instead of shown, and the frames
// on the wire read back as address, command and payload.
#pragma once

#include "link/testing/RecordingDriver.h"
#include "ui_main.h"
#include "window/ErrorBox.h"
#include "window/main.h"

#include <QStringList>
#include <QTimer>
#include <QtTest>
#include <memory>
#include <vector>

namespace form_test {

struct SentFrame {
    std::uint8_t address;
    std::vector<std::uint8_t> body; // 0x00, command, payload length, payload, checksum
    std::uint8_t Command() const { return body.size() > 1 ? body[1] : 0xFF; }
    std::uint8_t Payload(std::size_t index) const { return body.at(3 + index); }
};

// The adapters the driver lists: description and serial number of each.
using Devices = std::vector<RecordingDriver::Device>;

struct Window {
    std::unique_ptr<RecordingDriver> driver;
    std::unique_ptr<TForm_Main> form;
    QStringList errorBoxes; // the texts the error box would have shown
    varnek::ErrorPresenter previousPresenter;

    // The driver exists before the window, so the window's link never meets another one.
    explicit Window(Devices devices = {}) {
        ResetProtocolState();
        driver = std::make_unique<RecordingDriver>();
        driver->devices = std::move(devices);
        form = std::make_unique<TForm_Main>();
        previousPresenter = varnek::SetErrorPresenter(
            [this](const QString&, const QString& text) { errorBoxes.append(text); });
    }
    ~Window() {
        form.reset();
        varnek::SetErrorPresenter(previousPresenter);
        driver.reset();
        ResetProtocolState();
    }
    Ui::TForm_Main& ui() const { return *form->ui; }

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
};

} // namespace form_test
