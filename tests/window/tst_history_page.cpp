// The page "Verlauf" in the window: each completed snapshot goes into the history with its
// values, the page tells from when it holds data and clears it, and the export writes the
// chosen file type or shows the error box with the library's message, losing nothing.
#include "controls/history/HistoryView.h"
#include "tst_protocol_fixture.h"
#include "window/SaveDialog.h"

#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

using protocol_test::Snapshot;
using protocol_test::Window;

namespace {

void CompleteSnapshot(Window& w, const QByteArray& bytes) {
    // The test hands the bytes to the reply handler itself, so the link must not take them first.
    w.HoldNotifications();
    w.form->Requests.ReadingVariables = true;
    w.form->Requests.ReplyIndex = 0;
    w.form->Requests.SnapshotText.clear();
    w.FeedAndWait(bytes);
    w.form->FTDIUSB1RxCount(w.form->FTDIUSB1);
}

// A snapshot asked of the module at `module`, as the request engine records it when the frame goes out.
void CompleteSnapshotOf(Window& w, std::uint8_t module, const QByteArray& bytes) {
    w.form->Requests.announceSnapshot();
    w.form->Requests.addressLast(module);
    CompleteSnapshot(w, bytes);
}

std::vector<int> InputsHeld(const varnek::history::ModuleHistory& history) {
    std::vector<int> inputs;
    history.visitAll([&](const varnek::history::Snapshot& s) {
        inputs.push_back(s.values[varnek::SnapshotIndex::inputs]);
    });
    return inputs;
}

} // namespace

class HistoryPageTest : public QObject {
    Q_OBJECT
private slots:
    void completedSnapshotsGoIntoTheHistory() {
        Window w;
        QCOMPARE(w.ui().LB_HistorySince->text(), QStringLiteral("Keine Daten"));
        CompleteSnapshot(w, Snapshot(0x81, 0x42, 0x01));
        CompleteSnapshot(w, Snapshot(0x00, 0x43, 0x80));
        const auto& store = w.ui().HistoryView1->store();
        QCOMPARE(store.count(), std::size_t{2});
        std::vector<varnek::history::Snapshot> snapshots;
        store.module(1).visitAll([&](const varnek::history::Snapshot& s) { snapshots.push_back(s); });
        QCOMPARE(int(snapshots[0].values[varnek::SnapshotIndex::externalInputs]), 0x81);
        QCOMPARE(int(snapshots[0].values[varnek::SnapshotIndex::inputs]), 0x42);
        QCOMPARE(int(snapshots[0].values[varnek::SnapshotIndex::outputs]), 0x01);
        QCOMPARE(int(snapshots[1].values[varnek::SnapshotIndex::outputs]), 0x80);
        QCOMPARE(int(snapshots[1].values[varnek::SnapshotIndex::status]), 0x01);
        QCOMPARE(int(snapshots[1].values[varnek::SnapshotIndex::firstVariable + 41]), 0xA0 + 41);
        // Without polling every snapshot stands alone.
        QVERIFY(snapshots[1].afterGap);
        QVERIFY(w.ui().LB_HistorySince->text().startsWith(QStringLiteral("Daten seit ")));
        // An abandoned snapshot adds nothing.
        CompleteSnapshot(w, Snapshot(0, 0, 0, 0x15));
        QCOMPARE(store.count(), std::size_t{2});

        w.ui().Button17->click();
        QVERIFY(store.empty());
        QCOMPARE(w.ui().LB_HistorySince->text(), QStringLiteral("Keine Daten"));
    }

    // Each module's snapshots go into its own history, and the page shows the module at
    // "Varnek Adresse", following the field as it changes; the export writes every module.
    void thePageShowsTheModuleAtTheAddressField() {
        Window w;
        w.ui().Edit1->setText(QStringLiteral("1"));
        CompleteSnapshotOf(w, 1, Snapshot(0x00, 0x11, 0x00));
        CompleteSnapshotOf(w, 5, Snapshot(0x00, 0x55, 0x00));
        CompleteSnapshotOf(w, 1, Snapshot(0x00, 0x12, 0x00));
        HistoryView& view = *w.ui().HistoryView1;
        QCOMPARE(view.store().count(), std::size_t{3});
        QCOMPARE(view.shownModule(), std::uint8_t{1});
        QCOMPARE(InputsHeld(view.shownHistory()), (std::vector<int>{0x11, 0x12}));
        QCOMPARE(InputsHeld(view.store().module(5)), (std::vector<int>{0x55}));

        const struct {
            QString field;
            int shown;
            bool data;
        } steps[] = {{"5", 5, true}, {"9", 9, false}, {"", 9, false}, {"$01", 1, true}, {"0x105", 5, true}};
        for (const auto& step : steps) {
            w.ui().Edit1->setText(step.field);
            QCOMPARE(int(view.shownModule()), step.shown);
            QCOMPARE(w.ui().LB_HistorySince->text().startsWith(QStringLiteral("Daten seit ")), step.data);
        }
        // The cursor reads the shown module's values: IN6 is set in 0x55, clear in module 1's 0x12.
        view.setCursorTime(view.shownHistory().lastTime());
        QCOMPARE(view.cursorValue(8 + 1), QStringLiteral("1"));
        QCOMPARE(view.cursorValue(8 + 0), QStringLiteral("0"));

        QTemporaryDir dir;
        w.form->SaveDialog->TestChooser = [&](TSaveDialog& dialog) {
            dialog.FilterIndex = 0;
            return dir.filePath("verlauf.vcd");
        };
        w.ui().Button18->click();
        QCOMPARE(w.errorBoxes, QStringList());
        QFile file(dir.filePath("verlauf.vcd"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray dump = file.readAll();
        QVERIFY(dump.contains("$scope module m1 $end"));
        QVERIFY(dump.contains("$scope module m5 $end"));
        QVERIFY(dump.contains(" m5_IN0 $end"));
    }

    void exportWritesTheChosenType_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("filter");
        QTest::addColumn<QString>("written"); // the file the export should write
        QTest::addColumn<QByteArray>("begins");
        QTest::newRow("VCD") << "verlauf.vcd" << 0 << "verlauf.vcd" << QByteArray("$date ");
        QTest::newRow("CSV") << "verlauf.csv" << 1 << "verlauf.csv" << QByteArray("Zeit,ST,Ie,Ii,");
        QTest::newRow("CSV without extension") << "verlauf" << 1 << "verlauf.csv" << QByteArray("Zeit,");
        // A typed extension of a known type decides over the selected entry; an unknown one
        // keeps the entry's type and the name as typed.
        QTest::newRow("CSV typed under the VCD entry")
            << "verlauf.csv" << 0 << "verlauf.csv" << QByteArray("Zeit,");
        QTest::newRow("VCD typed under the CSV entry")
            << "verlauf.vcd" << 1 << "verlauf.vcd" << QByteArray("$date ");
        QTest::newRow("capitals typed") << "VERLAUF.CSV" << 0 << "VERLAUF.CSV" << QByteArray("Zeit,");
        QTest::newRow("unknown extension, CSV entry")
            << "verlauf.txt" << 1 << "verlauf.txt" << QByteArray("Zeit,");
        QTest::newRow("unknown extension, VCD entry")
            << "verlauf.txt" << 0 << "verlauf.txt" << QByteArray("$date ");
    }
    void exportWritesTheChosenType() {
        QFETCH(QString, name);
        QFETCH(int, filter);
        QFETCH(QString, written);
        QFETCH(QByteArray, begins);
        Window w;
        CompleteSnapshot(w, Snapshot(0x81, 0x42, 0x01));
        QTemporaryDir dir;
        QStringList offered;
        w.form->SaveDialog->TestChooser = [&](TSaveDialog& dialog) {
            offered = dialog.Filters;
            dialog.FilterIndex = filter;
            return dir.filePath(name);
        };
        w.ui().Button18->click();
        QCOMPARE(offered, QStringList({"VCD-Datei (*.vcd)", "CSV-Datei (*.csv)"}));
        QCOMPARE(w.errorBoxes, QStringList());
        QFile file(dir.filePath(written));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(file.readAll().startsWith(begins), qPrintable(written));
    }

    void aFileThatCannotBeWrittenGetsTheErrorBox() {
        Window w;
        CompleteSnapshot(w, Snapshot(0x81, 0x42, 0x01));
        CompleteSnapshot(w, Snapshot(0x01, 0x02, 0x03));
        const QString path = QStringLiteral("/nonexistent-folder/verlauf.vcd");
        w.form->SaveDialog->TestChooser = [&](TSaveDialog&) { return path; };
        w.ui().Button18->click();
        QCOMPARE(w.errorBoxes.size(), 1);
        QVERIFY2(w.errorBoxes[0].contains(path), qPrintable(w.errorBoxes[0]));
        QVERIFY2(w.errorBoxes[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(w.errorBoxes[0]));
        QCOMPARE(w.ui().HistoryView1->store().count(), std::size_t{2});
        // Cancelling the dialog writes nothing and shows nothing.
        w.form->SaveDialog->TestChooser = [](TSaveDialog&) { return QString(); };
        w.ui().Button18->click();
        QCOMPARE(w.errorBoxes.size(), 1);
    }
};

QTEST_MAIN(HistoryPageTest)
#include "tst_history_page.moc"
