// The history store: it keeps changes only, reads back what was added, stays within its
// bound by dropping the oldest part, and keeps gaps; and the column summary the page draws.
#include "history/ColumnSummary.h"
#include "history/HistoryStore.h"

#include <QTest>
#include <vector>

using namespace varnek::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000'000; // some wall-clock time in microseconds
constexpr std::int64_t kPoll = 10'000;                 // 10 ms
constexpr std::uint8_t kModule = 1;                    // the module address of one module's snapshots

varnek::SnapshotBytes valuesWith(std::uint8_t input, std::uint8_t output = 0, std::uint8_t variable = 0) {
    varnek::SnapshotBytes values{};
    values[varnek::SnapshotIndex::inputs] = input;
    values[varnek::SnapshotIndex::outputs] = output;
    values[varnek::SnapshotIndex::firstVariable + 41] = variable;
    return values;
}

std::vector<Snapshot> everything(const HistoryStore& store, std::uint8_t module = kModule) {
    std::vector<Snapshot> snapshots;
    store.module(module).visitAll([&](const Snapshot& snapshot) { snapshots.push_back(snapshot); });
    return snapshots;
}

} // namespace

class HistoryStoreTest : public QObject {
    Q_OBJECT
private slots:
    void unchangedSnapshotsTakeAFewBytes() {
        HistoryStore store;
        store.add(kModule, kStart, valuesWith(1), false);
        const std::size_t afterFirst = store.encodedBytes();
        for (int i = 1; i <= 1000; ++i)
            store.add(kModule, kStart + i * kPoll, valuesWith(1), false);
        const std::size_t perUnchanged = (store.encodedBytes() - afterFirst) / 1000;
        QVERIFY2(perUnchanged <= 3, qPrintable(QString::number(perUnchanged)));
        // A change costs its position and value, not a copy of the snapshot.
        const std::size_t before = store.encodedBytes();
        store.add(kModule, kStart + 1001 * kPoll, valuesWith(2), false);
        QCOMPARE(store.encodedBytes() - before, perUnchanged + 2);
        QCOMPARE(store.count(), std::size_t{1002});
    }

    void readsBackWhatWasAdded() {
        // Small chunks, so that the sequence spans many of them.
        HistoryStore store(1 << 20, 256);
        std::vector<Snapshot> added;
        for (int i = 0; i < 2000; ++i) {
            Snapshot snapshot{kStart + i * kPoll + (i % 7) * 300, i % 500 == 0 && i > 0,
                              valuesWith(static_cast<std::uint8_t>(i / 3), static_cast<std::uint8_t>(i * 5),
                                         static_cast<std::uint8_t>(i % 11))};
            snapshot.values[varnek::SnapshotIndex::status] = static_cast<std::uint8_t>(i % 2);
            added.push_back(snapshot);
            store.add(kModule, snapshot.time, snapshot.values, snapshot.afterGap);
        }
        const std::vector<Snapshot> read = everything(store);
        QCOMPARE(read.size(), added.size());
        for (std::size_t i = 0; i < added.size(); ++i) {
            QCOMPARE(read[i].time, added[i].time);
            QCOMPARE(read[i].afterGap, i == 0 ? false : added[i].afterGap);
            QVERIFY(read[i].values == added[i].values);
        }
        QCOMPARE(store.firstTime(), added.front().time);
        QCOMPARE(store.module(kModule).lastTime(), added.back().time);
    }

    void keepsWithinItsBoundByDroppingTheOldest() {
        const std::size_t bound = 8 * 1024;
        HistoryStore store(bound, 1024);
        const int total = 20000;
        for (int i = 0; i < total; ++i)
            store.add(kModule, kStart + i * kPoll, valuesWith(static_cast<std::uint8_t>(i)), false);
        QVERIFY(store.droppedOldest());
        QVERIFY(store.bytesUsed() <= bound);
        QVERIFY(store.count() < std::size_t{total});
        QVERIFY(store.firstTime() > kStart);
        // What is held is the newest part, whole and in order.
        const std::vector<Snapshot> read = everything(store);
        QCOMPARE(read.size(), store.count());
        QCOMPARE(read.front().time, store.firstTime());
        QCOMPARE(read.back().time, kStart + (total - 1) * kPoll);
        for (std::size_t i = 0; i < read.size(); ++i) {
            const auto index = (read[i].time - kStart) / kPoll;
            QCOMPARE(read[i].values[varnek::SnapshotIndex::inputs], static_cast<std::uint8_t>(index));
            QCOMPARE(index, total - static_cast<std::int64_t>(read.size() - i));
        }
        store.clear();
        QVERIFY(store.empty());
        QVERIFY(!store.droppedOldest());
        QVERIFY(everything(store).empty());
    }

    // Snapshots of modules polled in turn read back per module, each module's alone; a time
    // is kept in order against the same module's snapshots only.
    void keepsEachModulesSnapshotsApart() {
        HistoryStore store(1 << 20, 256);
        for (int i = 0; i < 600; ++i) {
            const std::uint8_t module = i % 3 == 0 ? 1 : i % 3 == 1 ? 5 : 200;
            store.add(module, kStart + i * kPoll, valuesWith(module, static_cast<std::uint8_t>(i / 3)),
                      false);
        }
        // Module 9's clock is behind the others': its snapshot keeps its own time.
        store.add(9, kStart - kPoll, valuesWith(9), false);
        QCOMPARE(store.modules(), (std::vector<std::uint8_t>{1, 5, 9, 200}));
        QCOMPARE(store.count(), std::size_t{601});
        QCOMPARE(store.firstTime(), kStart - kPoll);
        for (const std::uint8_t module : {1, 5, 200}) {
            const std::vector<Snapshot> read = everything(store, module);
            QCOMPARE(read.size(), std::size_t{200});
            for (std::size_t n = 0; n < read.size(); ++n) {
                QCOMPARE(read[n].values[varnek::SnapshotIndex::inputs], module);
                QCOMPARE(read[n].values[varnek::SnapshotIndex::outputs], static_cast<std::uint8_t>(n));
            }
            QCOMPARE(store.module(module).firstTime(), read.front().time);
        }
        QCOMPARE(store.module(9).firstTime(), kStart - kPoll);
        QVERIFY(store.module(2).empty());
        QVERIFY(everything(store, 2).empty());
        store.clear();
        QVERIFY(store.modules().empty());
        QVERIFY(store.module(1).empty());
    }

    // The bound holds for all modules together, and the oldest snapshots of all go first: a
    // module no longer polled loses its history before the others lose theirs, and a module
    // polled rarely keeps its newest snapshots.
    void keepsOneBoundForAllModules() {
        const std::size_t bound = 16 * 1024;
        HistoryStore store(bound, 1024);
        // Module 9 answers for a while and then falls silent; modules 1 to 4 are polled in turn
        // throughout; module 7 every 500 polls.
        const int total = 40000;
        for (int i = 0; i < total; ++i) {
            const std::int64_t time = kStart + i * kPoll;
            if (i < 200) store.add(9, time, valuesWith(static_cast<std::uint8_t>(i)), false);
            store.add(static_cast<std::uint8_t>(1 + i % 4), time, valuesWith(static_cast<std::uint8_t>(i)),
                      false);
            if (i % 500 == 0) store.add(7, time, valuesWith(static_cast<std::uint8_t>(i / 500)), false);
            QVERIFY(store.bytesUsed() <= bound);
        }
        QVERIFY(store.droppedOldest());
        QVERIFY(store.module(9).empty());
        QVERIFY(store.module(9).droppedOldest());
        QCOMPARE(store.modules(), (std::vector<std::uint8_t>{1, 2, 3, 4, 7}));
        std::size_t held = 0;
        for (const std::uint8_t module : store.modules()) {
            // What each module holds is its newest part, whole and in order.
            const std::vector<Snapshot> read = everything(store, module);
            QCOMPARE(read.size(), store.module(module).count());
            held += read.size();
            QVERIFY(read.size() > 1);
            const std::int64_t step = module == 7 ? 500 * kPoll : 4 * kPoll;
            for (std::size_t n = 1; n < read.size(); ++n)
                QCOMPARE(read[n].time - read[n - 1].time, step);
        }
        QCOMPARE(held, store.count());
        // The busy modules lost their oldest snapshots; the rare one, whose run of snapshots is
        // still going on, lost none.
        QVERIFY(store.module(1).droppedOldest());
        QVERIFY(!store.module(7).droppedOldest());
        QCOMPARE(store.module(7).count(), std::size_t{total / 500});
        QCOMPARE(store.module(7).lastTime(), kStart + (total - 500) * kPoll);
        QCOMPARE(store.module(1).lastTime(), kStart + (total - 4) * kPoll);
    }

    void aDayAtTenMillisecondsFitsTheDefaultBound() {
        // An hour of a walking bit on the inputs every 100 ms with outputs that follow; the
        // day is 24 such hours (bench/history adds the whole day).
        HistoryStore store;
        const int perHour = 60 * 60 * 100;
        for (int i = 0; i < perHour; ++i) {
            const auto bit = static_cast<std::uint8_t>(1u << (i / 10 % 8));
            store.add(kModule, kStart + std::int64_t{i} * kPoll, valuesWith(bit, bit), false);
        }
        QVERIFY(!store.droppedOldest());
        QCOMPARE(store.count(), std::size_t(perHour));
        // The chunks an hour fills, the last one counted whole: a day takes at most 24 times that.
        QVERIFY2(24 * store.bytesUsed() <= HistoryStore::kDefaultBound,
                 qPrintable(QString::number(store.bytesUsed())));
    }

    void valuesAt_data() {
        QTest::addColumn<std::int64_t>("time");
        QTest::addColumn<bool>("known");
        QTest::addColumn<int>("input");
        // Snapshots at 0, 10, 20 ms (inputs 1, 2, 3), then after a gap at 100, 110 ms (4, 5).
        QTest::newRow("before the first") << std::int64_t{-1} << false << 0;
        QTest::newRow("at the first") << std::int64_t{0} << true << 1;
        QTest::newRow("held between two") << std::int64_t{15'000} << true << 2;
        QTest::newRow("at the last before the gap") << std::int64_t{20'000} << true << 3;
        QTest::newRow("inside the gap") << std::int64_t{50'000} << false << 0;
        QTest::newRow("at the first after the gap") << std::int64_t{100'000} << true << 4;
        QTest::newRow("at the newest") << std::int64_t{110'000} << true << 5;
        QTest::newRow("after the newest") << std::int64_t{110'001} << false << 0;
    }
    void valuesAt() {
        QFETCH(std::int64_t, time);
        QFETCH(bool, known);
        QFETCH(int, input);
        HistoryStore store;
        const std::pair<std::int64_t, bool> snapshots[] = {
            {0, false}, {10'000, false}, {20'000, false}, {100'000, true}, {110'000, false}};
        std::uint8_t value = 1;
        for (const auto& [at, afterGap] : snapshots)
            store.add(kModule, kStart + at, valuesWith(value++), afterGap);
        const std::optional<Snapshot> held = store.module(kModule).valuesAt(kStart + time);
        QCOMPARE(held.has_value(), known);
        if (known) QCOMPARE(int(held->values[varnek::SnapshotIndex::inputs]), input);
    }

    void columnsShowLevelsEdgesAndGaps() {
        HistoryStore store;
        // IN7 high from 0 to 25 ms, low from 25 to 40 ms; then a gap; high again at 80 ms.
        store.add(kModule, kStart, valuesWith(0x80), false);
        store.add(kModule, kStart + 25'000, valuesWith(0x00), false);
        store.add(kModule, kStart + 40'000, valuesWith(0x00), false);
        store.add(kModule, kStart + 80'000, valuesWith(0x80), true);
        store.add(kModule, kStart + 90'000, valuesWith(0x80), false);
        // Columns of 10 ms from 0 to 100 ms.
        const std::vector<Column> columns = summarizeColumns(store.module(kModule), kStart, 10'000, 10);
        const std::uint32_t in7 = 1u << 15;
        auto level = [&](int c) {
            const Column& column = columns[std::size_t(c)];
            if (!column.hasData) return QStringLiteral("gap");
            const bool high = column.high & in7, low = column.low & in7;
            return high && low ? QStringLiteral("edge") : high ? QStringLiteral("1") : QStringLiteral("0");
        };
        const QStringList expected = {"1", "1", "edge", "0", "0", "gap", "gap", "gap", "1", "1"};
        QStringList seen;
        for (int c = 0; c < 10; ++c)
            seen << level(c);
        QCOMPARE(seen, expected);
        // Outputs stayed low throughout the data.
        QCOMPARE(columns[0].high & 0xFF0000u, 0u);
    }
};

QTEST_GUILESS_MAIN(HistoryStoreTest)
#include "tst_history_store.moc"
