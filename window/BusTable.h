// The table of the page "Bus": one row per module found, in address order, with its health
// (status, answer time, answers, failures) and its last snapshot's ST, inputs, outputs and
// external inputs. Bits that changed since the module's previous snapshot are marked for a
// second. User-interface thread only.
#pragma once

#include "protocol/Snapshot.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

class QTableWidget;
class QTimer;

namespace varnek {

// The columns, in the order shown.
enum class BusColumn {
    address,
    status,
    statusByte,
    inputs,
    outputs,
    externalInputs,
    answerTime,
    answers,
    failures
};

// The last snapshot a row has shown: its bytes and the line the main page shows for it.
struct BusSnapshot {
    SnapshotBytes bytes{};
    QString line; // the values and the time, as the snapshot line shows them
};

class BusTable : public QObject {
    Q_OBJECT
public:
    explicit BusTable(QTableWidget& table, QObject* parent = nullptr);

    // Drops the rows of from..to (a new scan of that range finds them again).
    void removeRange(int from, int to);
    std::vector<std::uint8_t> addresses() const;
    bool contains(std::uint8_t address) const;
    // The address of the module in a row.
    std::uint8_t addressAt(int row) const;
    const BusSnapshot* lastSnapshot(std::uint8_t address) const;

    // A complete snapshot came from the module in answerMs: its row is added if need be.
    void showSnapshot(std::uint8_t address, const BusSnapshot& snapshot, double answerMs);
    // The module did not answer in time (a row that exists only).
    void showNoAnswer(std::uint8_t address);
    // The module answered with firstByte instead of the acknowledge: its row is added if need be.
    void showRefusal(std::uint8_t address, std::uint8_t firstByte);

    std::int64_t answers(std::uint8_t address) const;
    std::int64_t failures(std::uint8_t address) const;
    QString status(std::uint8_t address) const;

private:
    struct Module {
        std::uint8_t address = 0;
        std::optional<BusSnapshot> last;
        std::int64_t answers = 0;
        std::int64_t failures = 0;
    };

    int rowOf(std::uint8_t address) const;
    int ensureRow(std::uint8_t address);
    void setCell(int row, BusColumn column, const QString& text);
    void setBitsCell(int row, BusColumn column, std::uint8_t value, std::uint8_t changed);
    void setStatus(int row, const QString& status);
    void clearExpiredMarks();

    QTableWidget& table_;
    std::vector<Module> modules_; // in the table's row order
    QTimer* marks_;               // clears the marks of changed bits once a second is over
};

} // namespace varnek
