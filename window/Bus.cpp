// The page "Bus": the scan that asks every address of a range for a snapshot, one at a time,
// and the watch that reads every module found in turn. Both run from timers, never in a loop
// of their own, so the window stays responsive and a scan ends at once when it is cancelled,
// the link is lost or the window closes.
//
// The module's answers carry no address: they are told apart by count and by order alone. So
// the page asks the next module only once the last one has answered, or has been given up and
// the line has fallen quiet; the bytes a given-up module still owes stay owed to it, so a late
// answer is logged as its own and never shown as the next module's. A scan asks every address
// that answers twice, so that a late answer from an earlier address is never taken for a
// module of its own.
#include "module/LineTiming.h"
#include "protocol/Frame.h"
#include "ui_Form_Main.h"
#include "window/BusTable.h"
#include "window/ErrorBox.h"
#include "window/Form_Main.h"
#include "window/PollTiming.h"
#include "window/ProtocolLog.h"

#include <QLoggingCategory>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

Q_LOGGING_CATEGORY(busLog, "varnek.window.bus", QtWarningMsg)

namespace {

QString Range(int from, int to) {
    return QStringLiteral("%1–%2").arg(from).arg(to);
}

} // namespace

void TForm_Main::CreateBusPage() {
    BusModules = new varnek::BusTable(*ui->StringGrid1, this);
    Timer3 = new QTimer(this);
    Timer3->setSingleShot(true);
    Timer3->setTimerType(Qt::PreciseTimer);
    Timer4 = new QTimer(this);
    Timer4->setTimerType(Qt::PreciseTimer);
    ui->ProgressBar1->setRange(0, 1);
    ui->ProgressBar1->setValue(0);
}

void TForm_Main::BusAsk(std::uint8_t address) {
    Requests.announceSnapshot();
    Requests.addressLast(address);
    Bus.asked = address;
    Bus.askedAt.start();
    const auto body = varnek::ReadVariablesBody();
    SendFrame(address, body.Bytes(), body.Count());
}

// The module asked did not answer in time. Its snapshot is given up, and what it still owes
// stays owed to it until the line falls quiet.
void TForm_Main::BusGiveUpAsked() {
    if (!Bus.asked) return;
    Bus.lateOwed = false;
    if (Requests.ReadingVariables && Requests.snapshotAddress() == Bus.asked) {
        if (!Requests.SnapshotText.isEmpty())
            varnek::AppendLogLine(*ui->Memo1, QStringLiteral("Unvollständige Antwort von Modul %1:  %2")
                                                  .arg(*Bus.asked)
                                                  .arg(Requests.SnapshotText));
        Requests.giveUpSnapshot();
        Bus.lateOwed = Requests.lateSnapshotOwed(*Bus.asked);
    }
    Bus.quieting = Bus.asked;
    Bus.asked.reset();
}

// The line is quiet once the bytes the module still owed are all counted out, or once no byte
// has come for the time a snapshot takes on the line (counted from the request at the earliest).
// Then its late answer is not waited for any more.
bool TForm_Main::BusLineQuiet() {
    if (!Bus.quieting) return true;
    const bool stillOwed = Requests.lateSnapshotOwed(*Bus.quieting);
    if (!(Bus.lateOwed && !stillOwed)) {
        const qint64 quietMs = varnek::snapshotWaitMs(FTDIUSB1->Baudrate());
        const qint64 sinceBytes = LastBytesTaken.isValid() ? LastBytesTaken.elapsed() : quietMs;
        if (std::min(sinceBytes, Bus.askedAt.elapsed()) < quietMs) return false;
    }
    if (stillOwed) {
        const std::int32_t forgotten = Requests.forgetLateSnapshot(*Bus.quieting);
        qCInfo(busLog) << "module" << *Bus.quieting << "left" << forgotten << "bytes of its answer unsent";
    }
    Bus.quieting.reset();
    return true;
}

void TForm_Main::Button19Click(QObject*) {
    if (!FTDIUSB1->Enabled()) {
        ui->LB_BusStatus->setText(
            QStringLiteral("Kein USB-Modul verbunden: der Bus kann nicht abgesucht werden."));
        return;
    }
    // The watch and the scan ask one module at a time, each in turn: the scan goes first.
    ui->CheckBox10->setChecked(false);
    const int from = std::min(ui->SpinEdit22->Value(), ui->SpinEdit23->Value());
    const int to = std::max(ui->SpinEdit22->Value(), ui->SpinEdit23->Value());
    BusModules->removeRange(from, to);
    Bus.activity = BusActivity::Scanning;
    Bus.scanFrom = from;
    Bus.scanTo = to;
    Bus.scanNext = from;
    Bus.scanFound = 0;
    Bus.confirming = false;
    ui->ProgressBar1->setRange(0, to - from + 1);
    ui->ProgressBar1->setValue(0);
    ui->Button19->setEnabled(false);
    ui->Button20->setEnabled(true);
    ui->LB_BusStatus->setText(QStringLiteral("Suche %1 …").arg(Range(from, to)));
    Timer3->start(0);
}

void TForm_Main::Button20Click(QObject*) {
    if (Bus.activity == BusActivity::Scanning) BusEndScan(QStringLiteral("abgebrochen"));
}

void TForm_Main::BusEndScan(const QString& outcome) {
    Timer3->stop();
    if (Bus.asked) BusGiveUpAsked();
    Bus.activity = BusActivity::Idle;
    ui->Button19->setEnabled(true);
    ui->Button20->setEnabled(false);
    ui->LB_BusStatus->setText(QStringLiteral("Suche %1 %2: %3 Module gefunden")
                                  .arg(Range(Bus.scanFrom, Bus.scanTo), outcome)
                                  .arg(Bus.scanFound));
}

void TForm_Main::Timer3Timer(QObject*) {
    if (Bus.activity != BusActivity::Scanning) return;
    if (!FTDIUSB1->Enabled()) {
        BusEndScan(QStringLiteral("abgebrochen, Verbindung verloren"));
        return;
    }
    const int waitMs = varnek::snapshotWaitMs(FTDIUSB1->Baudrate());
    // The wait for the address asked is over without its answer (an answer ends it at once).
    if (Bus.asked) {
        // An answer that has begun is waited for as long as its bytes keep coming.
        const bool answering = Requests.ReadingVariables && Requests.snapshotAddress() == Bus.asked &&
                               Requests.ReplyIndex > 0 && LastBytesTaken.isValid();
        if (answering && LastBytesTaken.elapsed() < waitMs) {
            Timer3->start(int(waitMs - LastBytesTaken.elapsed()));
            return;
        }
        if (Bus.confirming)
            varnek::AppendLogLine(*ui->Memo1,
                                  QStringLiteral("Bus absuchen: Adresse %1 antwortet nicht wieder, "
                                                 "ihre erste Antwort kam wohl verspätet von einem "
                                                 "anderen Modul")
                                      .arg(*Bus.asked));
        BusGiveUpAsked();
        Bus.confirming = false;
        ++Bus.scanNext;
    }
    if (!BusLineQuiet()) {
        Timer3->start(1);
        return;
    }
    ui->ProgressBar1->setValue(Bus.scanNext - Bus.scanFrom);
    if (Bus.scanNext > Bus.scanTo) {
        BusEndScan(QStringLiteral("beendet"));
        return;
    }
    // A snapshot asked by another handler goes first.
    if (Requests.ReadingVariables || Requests.SnapshotSettling || Requests.PendingReplyBytes != 0) {
        Timer3->start(1);
        return;
    }
    BusAsk(std::uint8_t(Bus.scanNext));
    Timer3->start(waitMs);
}

void TForm_Main::CheckBox10Click(QObject*) {
    if (!ui->CheckBox10->isChecked()) {
        Timer4->stop();
        if (Bus.activity == BusActivity::Watching) Bus.activity = BusActivity::Idle;
        Bus.asked.reset();
        return;
    }
    // One poll at a time: the poll of "Varnek Adresse" stops, and so does a scan.
    ui->CheckBox9->setChecked(false);
    if (Bus.activity == BusActivity::Scanning) BusEndScan(QStringLiteral("abgebrochen"));
    Bus.activity = BusActivity::Watching;
    Bus.asked.reset();
    Bus.watchTicks = 0;
    Bus.watchNext = 0;
    Timer4->setInterval(ui->SpinEdit21->Value());
    Timer4->start();
}

void TForm_Main::Timer4Timer(QObject*) {
    if (Bus.activity != BusActivity::Watching || !FTDIUSB1->Enabled()) return;
    if (Timer4->interval() != ui->SpinEdit21->Value()) Timer4->setInterval(ui->SpinEdit21->Value());
    if (Bus.asked) {
        ++Bus.watchTicks;
        const bool outstanding = (Requests.ReadingVariables && Requests.snapshotAddress() == Bus.asked) ||
                                 Requests.SnapshotSettling;
        if (outstanding) {
            // The poll's own rule: 3000 ms worth of ticks.
            const auto timing = varnek::PollTimingFor(std::uint32_t(Timer4->interval()), Bus.watchTicks);
            if (!varnek::PollExpired(timing, Bus.watchTicks)) return;
            BusModules->showNoAnswer(*Bus.asked);
        }
        BusGiveUpAsked();
    }
    if (!BusLineQuiet()) return;
    const std::vector<std::uint8_t> modules = BusModules->addresses();
    if (modules.empty()) return;
    // A snapshot asked by another handler goes first.
    if (Requests.ReadingVariables || Requests.SnapshotSettling) return;
    const std::uint8_t address = modules[Bus.watchNext % modules.size()];
    Bus.watchNext = (Bus.watchNext + 1) % modules.size();
    Bus.watchTicks = 0;
    BusAsk(address);
}

void TForm_Main::BusSnapshotCompleted(std::uint8_t address, const QString& line) {
    const double answerMs = Bus.asked == address ? double(Bus.askedAt.nsecsElapsed()) / 1e6 : 0.0;
    const varnek::BusSnapshot snapshot{SnapshotRead, line};
    if (Bus.asked != address) {
        // Asked by another handler ("Variablen lesen", the poll): the module's row follows it.
        if (BusModules->contains(address)) BusModules->showSnapshot(address, snapshot, answerMs);
        return;
    }
    Bus.asked.reset();
    if (Bus.activity == BusActivity::Scanning) {
        // The first answer of an address is asked for again before it counts.
        if (!Bus.confirming) {
            Bus.confirming = true;
        } else {
            Bus.confirming = false;
            ++Bus.scanFound;
            ++Bus.scanNext;
            BusModules->showSnapshot(address, snapshot, answerMs);
        }
        // The next request goes out from the timer, once this snapshot is closed.
        Timer3->start(0);
        return;
    }
    BusModules->showSnapshot(address, snapshot, answerMs);
}

void TForm_Main::BusSnapshotRefused(std::uint8_t address, std::uint8_t firstByte) {
    if (Bus.asked != address) {
        if (BusModules->contains(address)) BusModules->showRefusal(address, firstByte);
        return;
    }
    // The rest of the refusal is left to come before the next module is asked.
    Bus.quieting = address;
    Bus.lateOwed = false;
    Bus.asked.reset();
    BusModules->showRefusal(address, firstByte);
    if (Bus.activity == BusActivity::Scanning) {
        Bus.confirming = false;
        ++Bus.scanFound;
        ++Bus.scanNext;
        Timer3->start(0);
    }
}

void TForm_Main::StringGrid1Activated(int Row) {
    if (Row < 0 || Row >= ui->StringGrid1->rowCount()) return;
    const std::uint8_t address = BusModules->addressAt(Row);
    ui->Edit1->setText(QString::number(address));
    // The module's last snapshot is shown at once; the next ones follow as they come.
    if (const varnek::BusSnapshot* last = BusModules->lastSnapshot(address)) {
        ExternalInputByte = last->bytes[varnek::SnapshotIndex::externalInputs];
        InputByte = last->bytes[varnek::SnapshotIndex::inputs];
        OutputByte = last->bytes[varnek::SnapshotIndex::outputs];
        ShowSnapshotOnMainPage(last->line);
    }
}

void TForm_Main::BusLinkLost() {
    // Nothing asked over the lost link is owed any more.
    Bus.asked.reset();
    Bus.quieting.reset();
    if (Bus.activity == BusActivity::Scanning) BusEndScan(QStringLiteral("abgebrochen, Verbindung verloren"));
}

void TForm_Main::BusStop() {
    Timer3->stop();
    Timer4->stop();
    Bus.activity = BusActivity::Idle;
}
