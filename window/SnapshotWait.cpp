// WaitForSnapshot: where every command, the download and the external-input toggles wait
// while a variable snapshot is outstanding, keeping the window responsive meanwhile.
#include "window/main.h"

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
// Inside the reply handler's closing pump no notification wakes the wait when bytes come,
// so it looks at the receive ring this often instead.
constexpr int kRingLookMs = 2;

} // namespace

void TForm_Main::WaitForSnapshot() {
    // A window that is closing lets no waiting handler go on: the handler ends silently
    // and sends nothing, so the program can end.
    if (Closing) throw varnek::EAbort();
    if (!ReadingVariables) return;

    QElapsedTimer waited;
    waited.start();
    QTimer wakeUp;
    wakeUp.start(ReplyPumpsRunning > 0 ? kRingLookMs : kWakeUpMs);
    while (ReadingVariables) {
        // Nothing can answer a snapshot over a closed link, and an answer later than
        // 3000 ms is not waited for: the snapshot is abandoned and the handler goes on.
        if (!FTDIUSB1->Enabled() || waited.elapsed() >= kGiveUpAfterMs) {
            ReadingVariables = false;
            break;
        }
        // Nested in the reply handler's closing pump, the link sends no notification until
        // that handler has returned, and it cannot return before this wait ends. So the wait
        // hands the waiting bytes to the reply handler itself, as the link would: the handler
        // has finished with every byte it took before its pump began, so the bytes stay in
        // arrival order and each is taken once.
        if (ReplyPumpsRunning > 0 && FTDIUSB1->RxDataCount() > 0) {
            FTDIUSB1RxCount(FTDIUSB1);
        } else {
            // Sleeps until an event arrives instead of spinning. Other handlers run nested
            // here, and wait in nested calls of their own: when the snapshot ends, the most
            // recently started one goes on first.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        if (Closing) throw varnek::EAbort();
    }
}
