// The cyclic variable poll: while "Variablen zyklisch lesen" is ticked and the link is
// open, every tick of Timer1 asks for a snapshot unless one is outstanding, and gives an
// unanswered one up after 3000 ms worth of ticks, counting down in the box's caption.
#include "protocol/Frame.h"
#include "ui_Form_Main.h"
#include "window/Form_Main.h"
#include "window/PollTiming.h"

#include "runtime/IntegerConversion.h"

#include <QTimer>

namespace {

// Intervals of 1 to 20 ms must tick at the interval asked for; a coarse timer would
// stretch them and with them the tick-counted timeout.
void MakePrecise(QTimer& timer) {
    if (timer.timerType() != Qt::PreciseTimer) timer.setTimerType(Qt::PreciseTimer);
}

} // namespace

void TForm_Main::CheckBox9Click(QObject*) {
    // Ticking the box while the link is closed leaves the poll off; it takes unticking and
    // ticking again once the link is open.
    if (FTDIUSB1->Enabled() && ui->CheckBox9->isChecked()) {
        if (!Timer1->isActive()) {
            MakePrecise(*Timer1);
            Timer1->start();
        }
    } else {
        Timer1->stop();
    }
}

void TForm_Main::SpinEdit21Change(QObject*) {
    MakePrecise(*Timer1);
    Timer1->setInterval(ui->SpinEdit21->Value());
}

void TForm_Main::Timer1Timer(QObject*) {
    // With the link closed the wait in progress is frozen where it stands.
    if (!FTDIUSB1->Enabled()) return;
    ++Requests.PollTicks;
    // While the reply handler settles a completed snapshot, the snapshot still counts as
    // outstanding, so the next request comes from a tick outside that handler's pump (or from
    // a loop opened in it, which ends the settling).
    if (Requests.ReadingVariables || Requests.SnapshotSettling) {
        const auto timing =
            varnek::PollTimingFor(static_cast<std::uint32_t>(Timer1->interval()), Requests.PollTicks);
        ui->CheckBox9->setText(varnek::PollCaption(timing));
        if (!varnek::PollExpired(timing, Requests.PollTicks)) return;
    }
    Requests.PollTicks = 0;
    Requests.announceSnapshot();
    const auto body = varnek::ReadVariablesBody();
    const std::uint8_t address = ModuleAddress();
    Requests.addressLast(address);
    SendFrame(address, body.Bytes(), body.Count());
}
