// The protocol handler tests use the common window fixture with the link open on the
// recording driver; the snapshot the module sends, and bytes as the log writes them.
#pragma once

#include "tst_window_fixture.h"

#include <QByteArray>
#include <QString>

namespace protocol_test {

// Over the recording driver listing the adapter "Varnek RS485", with the window's scan
// stopped (no discovery behind the test's back).
struct Window : window_test::Window {
    // openLink: the adapter opened at once instead of by the first scan.
    explicit Window(bool openLink = true)
        : window_test::Window(window_test::Driver::Recording, {{"Varnek RS485", "VTEST001"}}) {
        form->Timer2->stop();
        if (openLink) Open();
        driver->ClearCalls();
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
