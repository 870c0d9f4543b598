// Shared set-up of the protocol handler tests: a main window whose link is open on the
// recording driver, the error boxes caught instead of shown, and the wire rendered as text
// ("01M 00 05 ..."; M marks a character written with mark parity, S-less bytes had space).
#pragma once

#include "link/testing/RecordingDriver.h"
#include "ui_main.h"
#include "window/ErrorBox.h"
#include "window/main.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QThread>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace protocol_test {

struct Window {
    std::unique_ptr<RecordingDriver> driver;
    std::unique_ptr<TForm_Main> form;
    QStringList errorBoxes; // the texts the error box would have shown
    varnek::ErrorPresenter previousPresenter;

    // openLink: the adapter "Varnek RS485" opened at once instead of by the first scan.
    explicit Window(bool openLink = true) {
        ResetProtocolState();
        driver = std::make_unique<RecordingDriver>();
        driver->devices = {{"Varnek RS485", "VTEST001"}};
        form = std::make_unique<TForm_Main>();
        form->Timer2->stop(); // no discovery behind the test's back
        previousPresenter = varnek::SetErrorPresenter(
            [this](const QString&, const QString& text) { errorBoxes.append(text); });
        if (openLink) Open();
        driver->ClearCalls();
    }
    ~Window() {
        form.reset();
        varnek::SetErrorPresenter(previousPresenter);
        driver.reset();
        ResetProtocolState();
    }
    Ui::TForm_Main& ui() const { return *form->ui; }

    void Open() {
        form->FTDIUSB1->SetDevice_Number(0);
        form->FTDIUSB1->SetEnabled(true);
    }
    void Close() { form->FTDIUSB1->SetEnabled(false); }

    // Every character written since the last ClearCalls, as "01M 00 08 00 08".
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
};

// A snapshot as the module sends it: 06, ST, Ie, Ii, Oo, Oi, Mo, Mi, then variables 0x00..0x29.
inline QByteArray Snapshot(std::uint8_t externalInput = 0, std::uint8_t input = 0, std::uint8_t output = 0,
                           std::uint8_t first = 0x06) {
    QByteArray bytes;
    bytes.append(char(first));
    bytes.append(char(0x01)); // ST
    bytes.append(char(externalInput));
    bytes.append(char(input));
    bytes.append(char(0x00)); // Oo
    bytes.append(char(output));
    bytes.append(char(0x00)); // Mo
    bytes.append(char(0x00)); // Mi
    for (int i = 0; i < 42; ++i)
        bytes.append(char(0xA0 + i));
    return bytes;
}

// "06 01 ..." as the log and the snapshot line write bytes.
inline QString HexText(const QByteArray& bytes) {
    QString text;
    for (char c : bytes)
        text += QStringLiteral("%1 ").arg(static_cast<std::uint8_t>(c), 2, 16, QLatin1Char('0')).toUpper();
    return text;
}

} // namespace protocol_test
