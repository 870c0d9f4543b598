// The page "Bus" against a simulated bus of modules 1, 5 and 9: the scan finds exactly them,
// the watch reads each in turn into its own row, a row chosen sets "Varnek Adresse" and the
// main page then shows that module only; a module falling silent shows as such while the
// others go on, a late answer is never taken for another module's, and "Abbrechen" stops a scan.
#include "testing/SimulatorProcess.h"
#include "tst_window_fixture.h"
#include "window/BusTable.h"

#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>

using protocol_test::Simulator;

namespace {

const QStringList threeModules{"--module",    "1:inputs=11", "--module",
                               "5:inputs=55", "--module",    "9:inputs=99"};

struct Connected : window_test::Window {
    Connected() : window_test::Window(window_test::Driver::Program) {}

    varnek::BusTable& table() const { return *form->BusModules; }
    QString cell(std::uint8_t address, varnek::BusColumn column) const {
        const auto addresses = table().addresses();
        const auto place = std::find(addresses.begin(), addresses.end(), address);
        if (place == addresses.end()) return {};
        const QTableWidgetItem* item = ui().StringGrid1->item(int(place - addresses.begin()), int(column));
        return item ? item->text() : QString();
    }
    bool scanning() const { return form->Bus.activity == TForm_Main::BusActivity::Scanning; }

    // Scans from..to and waits for the scan's end.
    bool Scan(int from, int to) {
        ui().SpinEdit22->SetValue(from);
        ui().SpinEdit23->SetValue(to);
        ui().Button19->click();
        QDeadlineTimer deadline(30000);
        while (scanning() && !deadline.hasExpired())
            QTest::qWait(20);
        return !scanning();
    }
};

// The addresses the host's frames went to, in order, from a trace file.
std::vector<int> RequestAddresses(const QString& traceFile) {
    std::vector<int> addresses;
    for (const QString& character : protocol_test::HostCharacters(traceFile).split(u' ', Qt::SkipEmptyParts))
        if (character.endsWith(u'M')) addresses.push_back(character.left(2).toInt(nullptr, 16));
    return addresses;
}

// The input byte of the snapshot line on the main page: its fourth value.
QString ShownInputByte(const QString& line) {
    return line.section(u' ', 3, 3);
}

} // namespace

class BusPageTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void scanFindsExactlyTheModulesPresent() {
        Simulator simulator(threeModules);
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        QVERIFY(!w.ui().Button20->isEnabled());
        QVERIFY(w.Scan(0, 15));
        QCOMPARE(w.table().addresses(), (std::vector<std::uint8_t>{1, 5, 9}));
        for (auto [address, inputs] :
             {std::pair{1, "00010001 (11)"}, {5, "01010101 (55)"}, {9, "10011001 (99)"}}) {
            QCOMPARE(w.cell(std::uint8_t(address), varnek::BusColumn::status), QStringLiteral("antwortet"));
            QCOMPARE(w.cell(std::uint8_t(address), varnek::BusColumn::inputs), QString::fromLatin1(inputs));
        }
        QCOMPARE(w.ui().ProgressBar1->value(), 16);
        QCOMPARE(w.ui().ProgressBar1->maximum(), 16);
        QVERIFY(w.ui().Button19->isEnabled());
        QVERIFY(!w.ui().Button20->isEnabled());
        QVERIFY2(w.ui().LB_BusStatus->text().contains(u"3 Module gefunden"),
                 qPrintable(w.ui().LB_BusStatus->text()));
        // A scan asks no module of the main page: "Varnek Adresse" is 1 and shows module 1 only.
        QCOMPARE(ShownInputByte(w.ui().Label_Memory->text()), QStringLiteral("11"));
        QVERIFY(w.errorBoxes.isEmpty());
    }

    void watchReadsEveryModuleInTurnAndARowChosenFillsTheMainPage() {
        const QString trace = dir.filePath(QStringLiteral("watch.trace"));
        Simulator simulator(threeModules + QStringList{"--trace", trace});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        QVERIFY(w.Scan(0, 15));
        QCOMPARE(w.table().addresses(), (std::vector<std::uint8_t>{1, 5, 9}));
        const std::size_t scanRequests = RequestAddresses(trace).size();
        w.ui().CheckBox10->setChecked(true);
        for (std::uint8_t address : {1, 5, 9})
            QTRY_VERIFY_WITH_TIMEOUT(w.table().answers(address) >= 5, 20000);
        QCOMPARE(w.cell(1, varnek::BusColumn::inputs), QStringLiteral("00010001 (11)"));
        QCOMPARE(w.cell(5, varnek::BusColumn::inputs), QStringLiteral("01010101 (55)"));
        QCOMPARE(w.cell(9, varnek::BusColumn::inputs), QStringLiteral("10011001 (99)"));
        for (std::uint8_t address : {1, 5, 9})
            QCOMPARE(w.table().failures(address), 0);

        // The watch's requests go to 1, 5 and 9 in turn.
        const std::vector<int> requests = RequestAddresses(trace);
        QVERIFY(requests.size() >= scanRequests + 9);
        const std::vector<int> watched(requests.begin() + std::ptrdiff_t(scanRequests), requests.end());
        for (std::size_t i = 0; i < watched.size(); ++i)
            QCOMPARE(watched[i], (std::vector<int>{1, 5, 9})[i % 3]);

        // A double click on the row of 5: "Varnek Adresse" is 5, and the main page shows module 5
        // only, while the watch goes on reading all three.
        w.form->show();
        w.ui().PageControl1->setCurrentWidget(w.ui().TabSheet4);
        QVERIFY(QTest::qWaitForWindowExposed(w.form.get()));
        const QRect row5 = w.ui().StringGrid1->visualRect(w.ui().StringGrid1->model()->index(1, 0));
        // As a mouse does: a press and a release, then the second press as a double click.
        QTest::mouseClick(w.ui().StringGrid1->viewport(), Qt::LeftButton, {}, row5.center());
        QTest::mouseDClick(w.ui().StringGrid1->viewport(), Qt::LeftButton, {}, row5.center());
        QCOMPARE(w.ui().Edit1->text(), QStringLiteral("5"));
        QCOMPARE(ShownInputByte(w.ui().Label_Memory->text()), QStringLiteral("55"));
        const std::int64_t answersOf9 = w.table().answers(9);
        QTRY_VERIFY_WITH_TIMEOUT(w.table().answers(9) >= answersOf9 + 3, 20000);
        QCOMPARE(ShownInputByte(w.ui().Label_Memory->text()), QStringLiteral("55"));
        QCOMPARE(w.form->InputByte, 0x55);
        // 0x55 lights IN6 and leaves IN7 dark (0x99 would light IN7, 0x11 leave IN6 dark).
        QVERIFY(!w.ui().IMG_LED_I6->isHidden());
        QVERIFY(w.ui().IMG_LED_I7->isHidden());

        // Enter on the row of 9.
        w.ui().StringGrid1->setFocus();
        w.ui().StringGrid1->setCurrentCell(2, 0);
        QTest::keyClick(w.ui().StringGrid1, Qt::Key_Return);
        QCOMPARE(w.ui().Edit1->text(), QStringLiteral("9"));
        QCOMPARE(ShownInputByte(w.ui().Label_Memory->text()), QStringLiteral("99"));
        QVERIFY(w.errorBoxes.isEmpty());
    }

    void theWatchAndThePollExcludeEachOther() {
        Connected w;
        w.ui().CheckBox10->setChecked(true);
        QVERIFY(w.form->Timer4->isActive());
        w.ui().CheckBox9->setChecked(true);
        QVERIFY(!w.ui().CheckBox10->isChecked());
        QVERIFY(!w.form->Timer4->isActive());
        w.ui().CheckBox10->setChecked(true);
        QVERIFY(!w.ui().CheckBox9->isChecked());
        QVERIFY(!w.form->Timer1->isActive());
        QVERIFY(w.form->Timer4->isActive());
    }

    void aModuleFallingSilentShowsNoAnswerWhileTheOthersGoOn() {
        auto simulator = std::make_unique<Simulator>(threeModules);
        QVERIFY2(simulator->Ready(), simulator->Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        QVERIFY(w.Scan(0, 15));
        QCOMPARE(w.table().addresses(), (std::vector<std::uint8_t>{1, 5, 9}));
        w.ui().CheckBox10->setChecked(true);
        QTRY_VERIFY_WITH_TIMEOUT(w.table().answers(9) >= 2, 20000);
        // Module 9 falls silent: the bus comes back with the same modules, 9 among them silent.
        simulator.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!w.form->FTDIUSB1->Enabled(), 20000);
        simulator = std::make_unique<Simulator>(QStringList{"--module", "1:inputs=11", "--module",
                                                            "5:inputs=55", "--module", "9:inputs=99,silent"});
        QVERIFY2(simulator->Ready(), simulator->Errors());
        QVERIFY(w.WaitForLink());
        QTRY_VERIFY_WITH_TIMEOUT(w.table().failures(9) >= 2, 30000);
        QCOMPARE(w.cell(9, varnek::BusColumn::status), QStringLiteral("keine Antwort"));
        const std::int64_t answersOf1 = w.table().answers(1);
        const std::int64_t answersOf5 = w.table().answers(5);
        QTRY_VERIFY_WITH_TIMEOUT(w.table().answers(1) > answersOf1 && w.table().answers(5) > answersOf5,
                                 20000);
        QCOMPARE(w.cell(1, varnek::BusColumn::status), QStringLiteral("antwortet"));
        QCOMPARE(w.cell(5, varnek::BusColumn::status), QStringLiteral("antwortet"));
        QCOMPARE(w.cell(1, varnek::BusColumn::inputs), QStringLiteral("00010001 (11)"));
        QCOMPARE(w.cell(5, varnek::BusColumn::inputs), QStringLiteral("01010101 (55)"));
        QCOMPARE(w.table().failures(1), 0);
        QCOMPARE(w.table().failures(5), 0);
        QVERIFY(w.errorBoxes.isEmpty());
    }

    // Every module answers later than a scan waits: each answer comes while a later address is
    // asked, and must never make that address a module, nor show in another module's row.
    void aLateAnswerIsNeverTakenForAnotherModule() {
        Simulator simulator(threeModules + QStringList{"--reply-delay", "30"});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        QVERIFY(w.Scan(0, 15));
        const QString own[] = {{}, "00010001 (11)", {}, {}, {}, "01010101 (55)", {}, {}, {}, "10011001 (99)"};
        for (std::uint8_t address : w.table().addresses()) {
            QVERIFY2(address == 1 || address == 5 || address == 9, qPrintable(QString::number(address)));
            QCOMPARE(w.cell(address, varnek::BusColumn::inputs), own[address]);
        }
        // What came late is in the protocol log, told as late.
        const QString log = w.ui().Memo1->text();
        QVERIFY2(log.contains(u"Verspätete Antwort von Modul") || log.contains(u"antwortet nicht wieder"),
                 qPrintable(log));
        QVERIFY(w.errorBoxes.isEmpty());
    }

    void abbrechenStopsAScan() {
        const QString trace = dir.filePath(QStringLiteral("cancel.trace"));
        Simulator simulator(threeModules + QStringList{"--trace", trace});
        QVERIFY2(simulator.Ready(), simulator.Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.ui().SpinEdit22->SetValue(0);
        w.ui().SpinEdit23->SetValue(255);
        w.ui().Button19->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui().ProgressBar1->value() >= 20, 20000);
        QVERIFY(w.ui().Button20->isEnabled());
        w.ui().Button20->click();
        QVERIFY(!w.scanning());
        QVERIFY(w.ui().Button19->isEnabled());
        QVERIFY2(w.ui().LB_BusStatus->text().contains(u"abgebrochen"),
                 qPrintable(w.ui().LB_BusStatus->text()));
        QTest::qWait(300);
        const std::size_t requests = RequestAddresses(trace).size();
        QVERIFY(requests < 2 * 256);
        QTest::qWait(300);
        QCOMPARE(RequestAddresses(trace).size(), requests);
        QVERIFY(w.ui().ProgressBar1->value() < 256);
    }

    void theLinkLostEndsAScan() {
        auto simulator = std::make_unique<Simulator>(threeModules);
        QVERIFY2(simulator->Ready(), simulator->Errors());
        Connected w;
        QVERIFY(w.WaitForLink());
        w.ui().SpinEdit22->SetValue(0);
        w.ui().SpinEdit23->SetValue(255);
        w.ui().Button19->click();
        QTRY_VERIFY_WITH_TIMEOUT(w.ui().ProgressBar1->value() >= 20, 20000);
        simulator->Unplug();
        QTRY_VERIFY_WITH_TIMEOUT(!w.scanning(), 20000);
        QVERIFY2(w.ui().LB_BusStatus->text().contains(u"Verbindung verloren"),
                 qPrintable(w.ui().LB_BusStatus->text()));
        QVERIFY(w.ui().Button19->isEnabled());
    }
};

QTEST_MAIN(BusPageTest)
#include "tst_bus_page.moc"
