// The simulator's module logic on the far end of an emulated FTDI chip's wire, in the same
// process: each character the chip sends goes to the module's bus session, and the module's
// reply comes back as bytes the chip receives.
#pragma once

#include "sim/BusSession.h"
#include "testing/usb/EmulatedUsb.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <mutex>
#include <vector>

namespace protocol_test {

// The module on the far end of a chip's wire. The chip calls it from whichever thread moves
// its UART on; the mutex lets the test look at the module meanwhile.
class ModuleOnWire {
public:
    explicit ModuleOnWire(const varnek::simulator::ModuleSettings& settings = {})
        : module_(settings, varnek::simulator::ModuleSimulator::Clock::now()), session_(module_, {}, trace_) {
    }

    std::vector<std::uint8_t> operator()(const varnek::usb::WireCharacter& character) {
        std::lock_guard lock(mutex_);
        const varnek::simulator::LineSettings line{character.baud, 8, 0, character.parity};
        const auto now = varnek::simulator::ModuleSimulator::Clock::now();
        if (line != line_) {
            line_ = line;
            varnek::simulator::HostRecord record;
            record.kind = varnek::simulator::HostRecord::Kind::Line;
            record.line = line;
            session_.receive(record, now);
        }
        varnek::simulator::HostRecord record;
        record.character = {character.byte, character.ninthBit != 0 ? varnek::simulator::NinthBit::One
                                                                    : varnek::simulator::NinthBit::Zero};
        return session_.receive(record, now);
    }
    QByteArray Program(int size) {
        std::lock_guard lock(mutex_);
        return QByteArray(reinterpret_cast<const char*>(module_.programMemory().data()), size);
    }

private:
    std::mutex mutex_;
    varnek::simulator::ModuleSimulator module_;
    varnek::simulator::TraceWriter trace_{nullptr};
    varnek::simulator::BusSession session_;
    varnek::simulator::LineSettings line_{};
};

// The characters on a wire as "01M 00 08 00 08": M marks a set ninth bit, and "?" a character
// that left with neither mark nor space parity.
inline QString WireText(const std::vector<varnek::usb::WireCharacter>& wire) {
    QStringList characters;
    for (const auto& c : wire) {
        QString text = QStringLiteral("%1").arg(c.byte, 2, 16, QLatin1Char('0')).toUpper();
        if (c.ninthBit != 0) text += QLatin1Char('M');
        if (!varnek::usb::IsMarkOrSpace(c.parity)) text += QLatin1Char('?');
        characters.append(text);
    }
    return characters.join(QLatin1Char(' '));
}

// The characters on an emulated chip's wire, as above.
inline QString WireText(int chip) {
    return WireText(varnek::usb::Wire(chip));
}

} // namespace protocol_test
