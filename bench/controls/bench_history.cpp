// Figures of the history behind the page "Verlauf": the cost of adding one snapshot, the
// store's bytes a snapshot over a day of polling every 10 ms, its memory after an hour of
// watching 32 modules at the fastest poll interval, and the time to draw one frame
// of the page with a million snapshots in view; each beside its baseline (a full copy per
// snapshot, one bare pass over the snapshots).
#include "controls/history/HistoryView.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <vector>

using namespace varnek::history;

namespace {

constexpr std::int64_t kStart = 1'700'000'000'000'000;
constexpr std::int64_t kPoll = 10'000; // 10 ms

// A walking bit on the inputs every 100 ms, the outputs following it, a counter in a variable
// every second: what the simulator's moving inputs give.
varnek::SnapshotBytes snapshotAt(std::int64_t index) {
    varnek::SnapshotBytes values{};
    const auto bit = static_cast<std::uint8_t>(1u << (index / 10 % 8));
    values[varnek::SnapshotIndex::inputs] = bit;
    values[varnek::SnapshotIndex::outputs] = bit;
    values[varnek::SnapshotIndex::status] = 1;
    values[varnek::SnapshotIndex::firstVariable] = static_cast<std::uint8_t>(index / 100);
    return values;
}

void BM_HistoryAdd(benchmark::State& state) {
    HistoryStore store;
    std::int64_t index = 0;
    std::vector<varnek::SnapshotBytes> prepared;
    for (int i = 0; i < 1000; ++i)
        prepared.push_back(snapshotAt(i));
    for (auto _ : state) {
        store.add(1, kStart + index * kPoll, prepared[std::size_t(index % 1000)], false);
        ++index;
    }
    state.counters["snapshots_held"] = double(store.count());
}
BENCHMARK(BM_HistoryAdd);

// The baseline: a full copy of every snapshot appended to a vector.
void BM_HistoryAddCopy(benchmark::State& state) {
    std::vector<Snapshot> copies;
    std::int64_t index = 0;
    std::vector<varnek::SnapshotBytes> prepared;
    for (int i = 0; i < 1000; ++i)
        prepared.push_back(snapshotAt(i));
    for (auto _ : state) {
        copies.push_back(Snapshot{kStart + index * kPoll, false, prepared[std::size_t(index % 1000)]});
        ++index;
        if (copies.size() > 10'000'000) copies.clear();
    }
}
BENCHMARK(BM_HistoryAddCopy);

void BM_HistoryDay(benchmark::State& state) {
    const std::int64_t perDay = 24LL * 60 * 60 * 100;
    for (auto _ : state) {
        HistoryStore store;
        for (std::int64_t i = 0; i < perDay; ++i)
            store.add(1, kStart + i * kPoll, snapshotAt(i), false);
        state.counters["snapshots"] = double(store.count());
        state.counters["bytes_per_snapshot"] = double(store.bytesUsed()) / double(store.count());
        state.counters["encoded_bytes_per_snapshot"] = double(store.encodedBytes()) / double(store.count());
        state.counters["bytes_used_mib"] = double(store.bytesUsed()) / (1 << 20);
        state.counters["day_held_whole"] = store.droppedOldest() || store.firstTime() != kStart ? 0 : 1;
        state.counters["copy_bytes_per_snapshot"] = double(sizeof(Snapshot));
    }
}
BENCHMARK(BM_HistoryDay)->Iterations(1)->Unit(benchmark::kMillisecond);

// An hour of watching 32 modules at the fastest poll interval (1 ms): one module asked a tick, in
// turn, so 1,000 snapshots a second of all modules together (the bus would carry about 1,240),
// each module's inputs walking every 100 ms from a phase of its own.
void BM_HistoryBusHour(benchmark::State& state) {
    constexpr int kModules = 32;
    constexpr std::int64_t kTick = 1'000; // 1 ms
    constexpr std::int64_t kTicks = 60LL * 60 * 1000;
    for (auto _ : state) {
        HistoryStore store;
        for (std::int64_t tick = 0; tick < kTicks; ++tick) {
            const auto module = static_cast<std::uint8_t>(1 + tick % kModules);
            const std::int64_t time = tick * kTick;
            varnek::SnapshotBytes values{};
            const auto bit = static_cast<std::uint8_t>(1u << ((time / 100'000 + module) % 8));
            values[varnek::SnapshotIndex::inputs] = bit;
            values[varnek::SnapshotIndex::outputs] = bit;
            values[varnek::SnapshotIndex::status] = 1;
            values[varnek::SnapshotIndex::firstVariable] = static_cast<std::uint8_t>(time / 1'000'000);
            store.add(module, kStart + time, values, false);
        }
        bool whole = !store.droppedOldest() && store.modules().size() == kModules;
        for (const std::uint8_t module : store.modules())
            whole = whole && store.module(module).count() == std::size_t(kTicks / kModules);
        state.counters["snapshots"] = double(store.count());
        state.counters["bytes_used_mib"] = double(store.bytesUsed()) / (1 << 20);
        state.counters["bytes_per_snapshot"] = double(store.bytesUsed()) / double(store.count());
        state.counters["hour_held_whole"] = whole ? 1 : 0;
        state.counters["copy_mib"] = double(sizeof(Snapshot)) * double(store.count()) / (1 << 20);
    }
}
BENCHMARK(BM_HistoryBusHour)->Iterations(1)->Unit(benchmark::kMillisecond);

// The page's view at its size in the window, a million snapshots in view.
struct MillionInView {
    HistoryView view;
    QImage image{529, 450, QImage::Format_RGB32};
    MillionInView() {
        view.resize(image.size());
        for (std::int64_t i = 0; i < 1'000'000; ++i)
            view.addSnapshot(1, kStart + i * kPoll, snapshotAt(i), false);
        view.setView(kStart + 1'000'000 * kPoll, double(1'000'000 * kPoll) / view.plotRect().width());
    }
};

void BM_HistoryDrawMillion(benchmark::State& state) {
    MillionInView page;
    for (auto _ : state) {
        page.view.render(&page.image);
        benchmark::DoNotOptimize(page.image.constBits());
    }
    state.counters["snapshots_in_view"] = double(page.view.store().count());
}
BENCHMARK(BM_HistoryDrawMillion)->Unit(benchmark::kMillisecond);

// The baseline: one bare pass over the same snapshots, nothing drawn.
void BM_HistoryPassMillion(benchmark::State& state) {
    MillionInView page;
    for (auto _ : state) {
        std::uint32_t bits = 0;
        page.view.shownHistory().visitAll(
            [&](const Snapshot& snapshot) { bits ^= traceBits(snapshot.values); });
        benchmark::DoNotOptimize(bits);
    }
}
BENCHMARK(BM_HistoryPassMillion)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
