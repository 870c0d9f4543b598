// The page "Verlauf": every snapshot the window shows goes into the history with its time and
// the module it came from; the page shows the module at "Varnek Adresse", tells from when the
// history holds its data, clears the history and exports every module's to a file.
#include "ui_Form_Main.h"
#include "window/Form_Main.h"
#include "window/SaveDialog.h"

#include "history/HistoryExport.h"
#include "runtime/Errors.h"
#include "runtime/IntegerConversion.h"

#include <QDateTime>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <chrono>

namespace {

// Polled snapshots of one module further apart than three poll intervals per module polled in
// turn, and this much more, leave a gap between them: the poll stopped for a while or the link
// was lost.
constexpr std::int64_t kGapSlack = 100'000; // µs

std::int64_t microsecondsNow() {
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

void TForm_Main::RecordSnapshot(std::optional<std::uint8_t> Module, const varnek::SnapshotBytes& snapshot) {
    const std::uint8_t module = Module.value_or(ui->HistoryView1->shownModule());
    const std::int64_t now = microsecondsNow();
    // The poll asks one module per tick, the watch of the page "Bus" each module in turn.
    const QTimer* pollTimer = Timer4->isActive() ? Timer4 : Timer1;
    const bool polled = pollTimer->isActive();
    const varnek::history::ModuleHistory& history = ui->HistoryView1->store().module(module);
    // The modules that hold snapshots stand for those polled in turn: each one's turn comes
    // once in so many intervals.
    const auto modules =
        static_cast<std::int64_t>(std::max<std::size_t>(1, ui->HistoryView1->store().modules().size()));
    const bool continues =
        polled && LastSnapshotPolled && !history.empty() &&
        now - history.lastTime() <= 3 * modules * std::int64_t{pollTimer->interval()} * 1000 + kGapSlack;
    LastSnapshotPolled = polled;
    ui->HistoryView1->addSnapshot(module, now, snapshot, !continues);
}

// "Varnek Adresse" changed: the page shows the history of the module the frames now go to. A
// field that is no number (empty while being typed) leaves the page as it is.
void TForm_Main::ShowModuleHistory() {
    if (const std::optional<std::int32_t> address = varnek::TryStrToInt(ui->Edit1->text()))
        ui->HistoryView1->showModule(varnek::LowByte(*address));
}

void TForm_Main::ShowHistorySince() {
    const varnek::history::ModuleHistory& history = ui->HistoryView1->shownHistory();
    QString text = QStringLiteral("Keine Daten");
    if (!history.empty()) {
        text = QStringLiteral("Daten seit ") + QDateTime::fromMSecsSinceEpoch(history.firstTime() / 1000)
                                                   .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        if (history.droppedOldest()) text += QStringLiteral(" (ältere verworfen)");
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
