// The page "Verlauf": every snapshot the window shows goes into the history with its time;
// the page tells from when the history holds data, clears it and exports it to a file.
#include "ui_Form_Main.h"
#include "window/Form_Main.h"
#include "window/SaveDialog.h"

#include "history/HistoryExport.h"
#include "runtime/Errors.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <chrono>

namespace {

// Polled snapshots further apart than three poll intervals and this much more leave a gap
// between them: the poll stopped for a while or the link was lost.
constexpr std::int64_t kGapSlack = 100'000; // µs

std::int64_t microsecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void TForm_Main::RecordSnapshot(const varnek::SnapshotBytes& snapshot) {
    const std::int64_t now = microsecondsNow();
    const bool polled = Timer1->isActive();
    const varnek::history::HistoryStore& store = ui->HistoryView1->store();
    const bool continues = polled && LastSnapshotPolled && !store.empty() &&
                           now - store.lastTime() <= 3 * std::int64_t{Timer1->interval()} * 1000 + kGapSlack;
    LastSnapshotPolled = polled;
    ui->HistoryView1->addSnapshot(now, snapshot, !continues);
}

void TForm_Main::ShowHistorySince() {
    const varnek::history::HistoryStore& store = ui->HistoryView1->store();
    QString text = QStringLiteral("Keine Daten");
    if (!store.empty()) {
        text = QStringLiteral("Daten seit ") + QDateTime::fromMSecsSinceEpoch(store.firstTime() / 1000)
                                                   .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (store.droppedOldest()) text += QStringLiteral(" (ältere verworfen)");
    }
    if (ui->LB_HistorySince->text() != text) ui->LB_HistorySince->setText(text);
}

void TForm_Main::Button17Click(QObject*) {
    ui->HistoryView1->clear();
}

void TForm_Main::Button18Click(QObject*) {
    if (!SaveDialog->Execute(this)) return;
    const std::string path = QFile::encodeName(SaveDialog->FileName).toStdString();
    const varnek::history::HistoryStore& store = ui->HistoryView1->store();
    // The writers only read the history: a file that cannot be written loses nothing.
    const std::string error = SaveDialog->FilterIndex == 1 ? varnek::history::writeCsv(store, path)
                                                           : varnek::history::writeVcd(store, path);
    if (!error.empty())
        throw varnek::EInOutError(0, QStringLiteral("Die Datei '%1' kann nicht geschrieben werden: %2")
                                         .arg(SaveDialog->FileName, QString::fromLocal8Bit(error.c_str())));
}
