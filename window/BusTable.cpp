// The table of the page "Bus" and the marks of changed bits, drawn by a delegate: each bit of a
// byte cell is one character, a changed one on a highlighted background.
#include "window/BusTable.h"

#include <QDateTime>
#include <QHeaderView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>

namespace varnek {
namespace {

// How long a changed bit stays marked.
constexpr qint64 markMs = 1000;
// Item data of a byte cell: the mask of its changed bits, and when they changed.
constexpr int changedBitsRole = Qt::UserRole;
// Milliseconds since the epoch; setBitsCell writes it together with the mask, and
// clearExpiredMarks measures the mark's age from it.
constexpr int changedAtRole = Qt::UserRole + 1;

// Indexed by BusColumn, for the header and for the spoken cell text in setCell, so the order here
// must match the enum. The table's column count is this list's size.
const QStringList headings{
    QStringLiteral("Adresse"),     QStringLiteral("Status"),    QStringLiteral("ST"),
    QStringLiteral("Eingänge"),    QStringLiteral("Ausgänge"),  QStringLiteral("Extern"),
    QStringLiteral("Antwortzeit"), QStringLiteral("Antworten"), QStringLiteral("Ausfälle")};

const QString answering = QStringLiteral("antwortet");
const QString noAnswer = QStringLiteral("keine Antwort");

// Eight bits, the most significant first, and the hexadecimal value: "01010101 (55)".
QString bitsText(std::uint8_t value) {
    // Padding keeps the bits at exactly eight characters, which the delegate relies on to match
    // character and bit: 10 gives "1010" and so "00001010 (0A)".
    return QStringLiteral("%1 (%2)").arg(QString::number(value, 2).rightJustified(8, u'0'),
                                         QString::number(value, 16).toUpper().rightJustified(2, u'0'));
}

QString hexText(std::uint8_t value) {
    return QString::number(value, 16).toUpper().rightJustified(2, u'0');
}

// Draws a byte cell's bits one by one, a changed bit on the highlight colour.
class ChangedBitsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const int changed = index.data(changedBitsRole).toInt();
        // Cells without a mask, which include the plain text columns, take the normal path, so one
        // delegate can serve the whole table.
        if (changed == 0) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem plain = option;
        // Fills in text, font and palette for this cell. The text is then taken out, so that the
        // style draws only the background and selection; otherwise the characters drawn below
        // would lie over a second copy.
        initStyleOption(&plain, index);
        const QString text = plain.text;
        plain.text.clear();
        plain.widget->style()->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
        const QFontMetrics metrics(plain.font);
        const QRect area = plain.rect.adjusted(3, 0, -3, 0);
        int x = area.left();
        painter->save();
        for (int i = 0; i < text.size(); ++i) {
            const QString character = text.mid(i, 1);
            const int width = metrics.horizontalAdvance(character);
            const QRect box(x, area.top(), width, area.height());
            // Character 0 is bit 7, so a mask of 0x05 highlights characters 5 and 7. From the
            // ninth character on, the blank and the hexadecimal value are never highlighted.
            if (i < 8 && (changed & (0x80 >> i)) != 0) {
                painter->fillRect(box.adjusted(0, 2, 0, -2), plain.palette.highlight());
                painter->setPen(plain.palette.highlightedText().color());
            } else {
                painter->setPen(plain.palette.text().color());
            }
            painter->drawText(box, Qt::AlignVCenter | Qt::AlignLeft, character);
            x += width;
        }
        // The view goes on to use the same painter, so the pen set for single characters must not
        // outlast this cell.
        painter->restore();
    }
};

} // namespace

BusTable::BusTable(QTableWidget& table, QObject* parent)
    : QObject(parent), table_(table), marks_(new QTimer(this)) {
    table_.setColumnCount(int(headings.size()));
    table_.setHorizontalHeaderLabels(headings);
    table_.verticalHeader()->hide();
    // One line of text a row, as the window's other lists.
    table_.verticalHeader()->setDefaultSectionSize(table_.fontMetrics().height() + 6);
    table_.setWordWrap(false);
    table_.setSelectionBehavior(QAbstractItemView::SelectRows);
    table_.setSelectionMode(QAbstractItemView::SingleSelection);
    table_.setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_.setTabKeyNavigation(false);
    table_.horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_.horizontalHeader()->setStretchLastSection(true);
    // The table does not take ownership of a delegate by this call; the parent passed here makes
    // it do so.
    table_.setItemDelegate(new ChangedBitsDelegate(&table_));
    // A mark goes at the first tick after its time is over, so it lasts up to about 100 ms longer.
    // The timer rests until setBitsCell sets a mark.
    marks_->setInterval(100);
    connect(marks_, &QTimer::timeout, this, [this] { clearExpiredMarks(); });
}

// Row n of the table and modules_[n] are the same module, so the index found here serves both.
// Sorting the table by itself would break this.
int BusTable::rowOf(std::uint8_t address) const {
    for (std::size_t row = 0; row < modules_.size(); ++row)
        if (modules_[row].address == address) return int(row);
    return -1;
}

bool BusTable::contains(std::uint8_t address) const {
    return rowOf(address) >= 0;
}

// A row outside the list, a negative one included, throws std::out_of_range.
std::uint8_t BusTable::addressAt(int row) const {
    return modules_.at(std::size_t(row)).address;
}

std::vector<std::uint8_t> BusTable::addresses() const {
    std::vector<std::uint8_t> found;
    for (const Module& module : modules_)
        found.push_back(module.address);
    return found;
}

// Null for an unknown module and also for one that has a row but no snapshot yet, as after a
// refusal. The pointer leads into modules_, so adding or removing rows can invalidate it, and the
// module's next snapshot overwrites what it shows.
const BusSnapshot* BusTable::lastSnapshot(std::uint8_t address) const {
    const int row = rowOf(address);
    return row >= 0 && modules_[std::size_t(row)].last ? &*modules_[std::size_t(row)].last : nullptr;
}

void BusTable::removeRange(int from, int to) {
    // Runs backwards, so that removing a row does not shift those still to be visited. Both ends
    // of the range belong to it.
    for (int row = int(modules_.size()) - 1; row >= 0; --row) {
        const int address = modules_[std::size_t(row)].address;
        if (address < from || address > to) continue;
        modules_.erase(modules_.begin() + row);
        table_.removeRow(row);
    }
}

int BusTable::ensureRow(std::uint8_t address) {
    int row = rowOf(address);
    if (row >= 0) return row;
    // The first larger address marks the place: with 3, 7 and 12 present, 9 goes in at row 2.
    // Without a larger one the row is appended.
    const auto place = std::find_if(modules_.begin(), modules_.end(),
                                    [address](const Module& module) { return module.address > address; });
    // Taken before the insertion, which invalidates the iterator. The module must also be in the
    // list before the first setCell, which asks addressAt for the row's address.
    row = int(place - modules_.begin());
    modules_.insert(place, Module{address, std::nullopt, 0, 0});
    table_.insertRow(row);
    setCell(row, BusColumn::address, QString::number(address));
    // The status cell is left out because both callers set it straight afterwards; status() relies
    // on its item being there.
    for (BusColumn column : {BusColumn::statusByte, BusColumn::inputs, BusColumn::outputs,
                             BusColumn::externalInputs, BusColumn::answerTime})
        setCell(row, column, QString());
    setCell(row, BusColumn::answers, QStringLiteral("0"));
    setCell(row, BusColumn::failures, QStringLiteral("0"));
    return row;
}

void BusTable::setCell(int row, BusColumn column, const QString& text) {
    QTableWidgetItem* item = table_.item(row, int(column));
    if (!item) {
        item = new QTableWidgetItem();
        table_.setItem(row, int(column), item);
    }
    if (item->text() != text) item->setText(text);
    // A screen reader reads each cell with its module and its column.
    item->setData(Qt::AccessibleTextRole,
                  QStringLiteral("Modul %1, %2: %3")
                      .arg(addressAt(row))
                      .arg(headings[int(column)], text.isEmpty() ? QStringLiteral("–") : text));
}

void BusTable::setBitsCell(int row, BusColumn column, std::uint8_t value, std::uint8_t changed) {
    setCell(row, column, bitsText(value));
    QTableWidgetItem* item = table_.item(row, int(column));
    // An unchanged byte leaves an earlier mark to run out in its own time. A new change replaces
    // the old mask and starts the time afresh.
    if (changed == 0) return;
    item->setData(changedBitsRole, int(changed));
    item->setData(changedAtRole, QDateTime::currentMSecsSinceEpoch());
    // Restarting a running timer would put off its tick each time, and frequent changes could then
    // keep old marks from being cleared.
    if (!marks_->isActive()) marks_->start();
}

void BusTable::setStatus(int row, const QString& status) {
    setCell(row, BusColumn::status, status);
}

void BusTable::showSnapshot(std::uint8_t address, const BusSnapshot& snapshot, double answerMs) {
    const int row = ensureRow(address);
    Module& module = modules_[std::size_t(row)];
    ++module.answers;
    const SnapshotBytes& now = snapshot.bytes;
    // The exclusive or leaves the bits that differ: 0x55 after 0x54 gives 0x01. A module's first
    // snapshot has nothing to compare with and marks nothing.
    const auto changedAt = [&module, &now](int index) -> std::uint8_t {
        return module.last ? std::uint8_t(module.last->bytes[std::size_t(index)] ^ now[std::size_t(index)])
                           : 0;
    };
    setStatus(row, answering);
    setCell(row, BusColumn::statusByte, hexText(now[SnapshotIndex::status]));
    setBitsCell(row, BusColumn::inputs, now[SnapshotIndex::inputs], changedAt(SnapshotIndex::inputs));
    setBitsCell(row, BusColumn::outputs, now[SnapshotIndex::outputs], changedAt(SnapshotIndex::outputs));
    setBitsCell(row, BusColumn::externalInputs, now[SnapshotIndex::externalInputs],
                changedAt(SnapshotIndex::externalInputs));
    setCell(row, BusColumn::answerTime, QString::number(answerMs, 'f', 1));
    setCell(row, BusColumn::answers, QString::number(module.answers));
    // Stored last, since changedAt reads the previous snapshot from here until all three byte
    // cells are set.
    module.last = snapshot;
}

void BusTable::showNoAnswer(std::uint8_t address) {
    const int row = rowOf(address);
    // The values of the last snapshot stay on show beside the new status, and the next snapshot is
    // still compared with them.
    if (row < 0) return;
    Module& module = modules_[std::size_t(row)];
    ++module.failures;
    setStatus(row, noAnswer);
    setCell(row, BusColumn::failures, QString::number(module.failures));
}

void BusTable::showRefusal(std::uint8_t address, std::uint8_t firstByte) {
    const int row = ensureRow(address);
    Module& module = modules_[std::size_t(row)];
    // A refusal counts as a failure, not as an answer, although the module did reply.
    ++module.failures;
    setStatus(row, QStringLiteral("lehnt ab (%1)").arg(hexText(firstByte)));
    setCell(row, BusColumn::failures, QString::number(module.failures));
}

std::int64_t BusTable::answers(std::uint8_t address) const {
    const int row = rowOf(address);
    // An unknown module gives 0 just like one that never answered; contains() tells them apart.
    return row < 0 ? 0 : modules_[std::size_t(row)].answers;
}

std::int64_t BusTable::failures(std::uint8_t address) const {
    const int row = rowOf(address);
    return row < 0 ? 0 : modules_[std::size_t(row)].failures;
}

QString BusTable::status(std::uint8_t address) const {
    const int row = rowOf(address);
    return row < 0 ? QString() : table_.item(row, int(BusColumn::status))->text();
}

void BusTable::clearExpiredMarks() {
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    bool marksLeft = false;
    for (int row = 0; row < table_.rowCount(); ++row) {
        // These are the columns showSnapshot fills through setBitsCell; another column with marks
        // must be added here too, or its marks would never go.
        for (BusColumn column : {BusColumn::inputs, BusColumn::outputs, BusColumn::externalInputs}) {
            QTableWidgetItem* item = table_.item(row, int(column));
            if (!item || item->data(changedBitsRole).toInt() == 0) continue;
            if (now - item->data(changedAtRole).toLongLong() >= markMs)
                item->setData(changedBitsRole, 0);
            else
                marksLeft = true;
        }
    }
    // With no mark left the timer rests until the next changed bit. Marks in removed rows went
    // with their items and do not keep it running.
    if (!marksLeft) marks_->stop();
}

} // namespace varnek
