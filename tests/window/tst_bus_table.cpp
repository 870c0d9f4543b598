// The table of the page "Bus" on its own: rows in address order, each byte as eight bits and its
// hexadecimal value, the bits changed since the module's previous snapshot marked for a second,
// the counts of answers and failures, and the names a screen reader reads for each cell.
#include "window/BusTable.h"

#include <QTableWidget>
#include <QtTest>

using varnek::BusColumn;
using varnek::BusSnapshot;
using varnek::BusTable;

namespace {

BusSnapshot SnapshotWith(std::uint8_t inputs, std::uint8_t outputs, std::uint8_t external) {
    BusSnapshot snapshot;
    snapshot.bytes[0] = 0x06;
    snapshot.bytes[varnek::SnapshotIndex::status] = 0x01;
    snapshot.bytes[varnek::SnapshotIndex::inputs] = inputs;
    snapshot.bytes[varnek::SnapshotIndex::outputs] = outputs;
    snapshot.bytes[varnek::SnapshotIndex::externalInputs] = external;
    return snapshot;
}

int ChangedBits(const QTableWidget& grid, int row, BusColumn column) {
    return grid.item(row, int(column))->data(Qt::UserRole).toInt();
}

} // namespace

class BusTableTest : public QObject {
    Q_OBJECT
private slots:
    void rowsInAddressOrderWithTheirBits() {
        QTableWidget grid;
        BusTable table(grid);
        table.showSnapshot(9, SnapshotWith(0x99, 0x00, 0x80), 1.26);
        table.showSnapshot(1, SnapshotWith(0x11, 0x81, 0x00), 2.0);
        table.showRefusal(12, 0x15);
        QCOMPARE(table.addresses(), (std::vector<std::uint8_t>{1, 9, 12}));
        QCOMPARE(grid.item(0, int(BusColumn::address))->text(), QStringLiteral("1"));
        QCOMPARE(grid.item(0, int(BusColumn::outputs))->text(), QStringLiteral("10000001 (81)"));
        QCOMPARE(grid.item(1, int(BusColumn::inputs))->text(), QStringLiteral("10011001 (99)"));
        QCOMPARE(grid.item(1, int(BusColumn::externalInputs))->text(), QStringLiteral("10000000 (80)"));
        QCOMPARE(grid.item(1, int(BusColumn::statusByte))->text(), QStringLiteral("01"));
        QCOMPARE(grid.item(1, int(BusColumn::answerTime))->text(), QStringLiteral("1.3"));
        QCOMPARE(table.status(12), QStringLiteral("lehnt ab (15)"));
        QCOMPARE(table.failures(12), 1);
        // A module that stops answering keeps its row and its last values.
        table.showNoAnswer(9);
        QCOMPARE(table.status(9), QStringLiteral("keine Antwort"));
        QCOMPARE(grid.item(1, int(BusColumn::inputs))->text(), QStringLiteral("10011001 (99)"));
        QCOMPARE(grid.item(1, int(BusColumn::failures))->text(), QStringLiteral("1"));
        QCOMPARE(grid.item(1, int(BusColumn::answers))->text(), QStringLiteral("1"));
        // A module nobody found gets no row for a missing answer.
        table.showNoAnswer(3);
        QCOMPARE(table.addresses().size(), std::size_t(3));
        // Each cell tells its module and its column.
        QCOMPARE(grid.item(1, int(BusColumn::inputs))->data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Modul 9, Eingänge: 10011001 (99)"));
        table.removeRange(5, 10);
        QCOMPARE(table.addresses(), (std::vector<std::uint8_t>{1, 12}));
    }

    void changedBitsMarkedForASecond() {
        QTableWidget grid;
        BusTable table(grid);
        table.showSnapshot(5, SnapshotWith(0x55, 0x0F, 0x00), 1);
        QCOMPARE(ChangedBits(grid, 0, BusColumn::inputs), 0); // nothing before it to change from
        table.showSnapshot(5, SnapshotWith(0x54, 0x0F, 0x80), 1);
        QCOMPARE(ChangedBits(grid, 0, BusColumn::inputs), 0x01);
        QCOMPARE(ChangedBits(grid, 0, BusColumn::outputs), 0);
        QCOMPARE(ChangedBits(grid, 0, BusColumn::externalInputs), 0x80);
        QCOMPARE(table.answers(5), 2);
        // The mark stays through an unchanged snapshot, and is gone once its second is over.
        table.showSnapshot(5, SnapshotWith(0x54, 0x0F, 0x80), 1);
        QCOMPARE(ChangedBits(grid, 0, BusColumn::inputs), 0x01);
        QTRY_COMPARE_WITH_TIMEOUT(ChangedBits(grid, 0, BusColumn::inputs), 0, 5000);
        QCOMPARE(ChangedBits(grid, 0, BusColumn::externalInputs), 0);
    }
};

QTEST_MAIN(BusTableTest)
#include "tst_bus_table.moc"
