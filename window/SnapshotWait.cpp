// WaitForSnapshot: where every command, the download and the external-input toggles wait
// while a variable snapshot is outstanding, keeping the window responsive meanwhile.
#include "window/Form_Main.h"

#include "runtime/Errors.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace {

// A snapshot nobody answers within this time is given up, so a command never waits
// forever (no reply can come when the module is silent or the request never went out).
constexpr qint64 kGiveUpAfterMs = 3000;
// The wait sleeps until the next event; this timer wakes it to look at the clock and the
// link even when nothing else happens.
constexpr int kWakeUpMs = 20;

} // namespace

void TForm_Main::WaitForSnapshot() {
    // A window that is closing lets no waiting handler go on: the handler ends silently
    // and sends nothing, so the program can end.
    if (Closing) throw varnek::EAbort();
    if (!Requests.ReadingVariables) return;

    QElapsedTimer waited;
    waited.start();
    QTimer wakeUp;
    wakeUp.start(kWakeUpMs);
    while (Requests.ReadingVariables) {
        // Nothing can answer a snapshot over a closed link, and an answer later than
        // 3000 ms is not waited for: the snapshot is abandoned and the handler goes on.
        if (!FTDIUSB1->Enabled() || waited.elapsed() >= kGiveUpAfterMs) {
            Requests.ReadingVariables = false;
            break;
        }
        // Sleeps until an event arrives instead of spinning. The link's notifications are
        // among them, also when this wait runs nested in the reply handler's closing pump.
        // Other handlers run nested here, and wait in nested calls of their own: when the
        // snapshot ends, the most recently started one goes on first.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (Closing) throw varnek::EAbort();
    }
}
