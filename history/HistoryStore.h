// HistoryStore: the snapshots the window has shown, each module's apart, kept as changes rather
// than copies, so that a day of polling one module every 10 ms fits in 64 MiB. The bound holds
// for all modules together: beyond it the chunk of snapshots whose newest snapshot is the oldest
// goes, whichever module's it is. So the oldest snapshots of all modules go first: a module
// polled rarely keeps its snapshots as long as a busy one keeps its own of that time, a module
// no longer polled loses its history before the others, and a module still polled never loses
// its newest run for an older one. Each module says from when it holds data. Qt-free; owned and used by the
// user-interface thread only.
#pragma once

#include "protocol/Snapshot.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

namespace varnek::history {

// Times are microseconds on one clock (the window uses the wall clock since 1970).
struct Snapshot {
    std::int64_t time = 0;
    // No snapshot came for a while before this one (polling off, a lost link): the values
    // of the one before are not held up to this one.
    bool afterGap = false;
    // The snapshot's bytes as the module sent them, laid out as protocol/Snapshot.h says.
    SnapshotBytes values{};
};

// The snapshots of one module in time order: runs of them (chunks), each with its first
// snapshot in full and every later one as a record of its changes. Filled by its HistoryStore.
class ModuleHistory {
public:
    bool empty() const { return count_ == 0; }
    std::size_t count() const { return count_; }
    std::int64_t firstTime() const; // 0 when empty
    std::int64_t lastTime() const;  // 0 when empty
    // True once older snapshots of this module were dropped to keep the store's bound.
    bool droppedOldest() const { return droppedOldest_; }
    // What the snapshots themselves take: each chunk's first snapshot and its change records.
    std::size_t encodedBytes() const;

    // Calls visit(const Snapshot&) in time order for the snapshots that matter for the span
    // [from, to]: the newest one at or before `from` (or the first one), every one inside,
    // and the first one after `to`. The visitor returns nothing.
    template <class Visitor> void visit(std::int64_t from, std::int64_t to, Visitor&& visitor) const;
    // Every snapshot in time order.
    template <class Visitor> void visitAll(Visitor&& visitor) const {
        visit(firstTime(), lastTime(), visitor);
    }

    // The values held at `time`: those of the newest snapshot at or before it, unless the
    // next one comes after a gap (then only at the snapshot's own time) or none follows.
    std::optional<Snapshot> valuesAt(std::int64_t time) const;

    class Decoder;
    // Reads every snapshot in time order, one at a time, so that writers can merge modules.
    class Reader;

private:
    friend class HistoryStore;
    // One run of snapshots: the first in full, every later one as a record of its changes.
    struct Chunk {
        Snapshot first;
        std::int64_t lastTime = 0;
        std::uint32_t count = 0;
        std::vector<std::uint8_t> records;
    };

    // Appends a snapshot as a change record to the newest chunk when it fits in chunkBytes;
    // false when a new chunk must take it.
    bool append(std::int64_t time, const SnapshotBytes& values, bool afterGap, std::size_t chunkBytes);
    // Starts a chunk with the snapshot, in `buffer` (an emptied buffer of a dropped chunk, or a new one).
    void startChunk(const Snapshot& snapshot, std::vector<std::uint8_t> buffer);
    // Drops the oldest chunk and hands back its buffer, emptied.
    std::vector<std::uint8_t> dropOldestChunk();
    std::size_t firstChunkFor(std::int64_t time) const;

    std::deque<Chunk> chunks_;
    SnapshotBytes lastValues_{};
    std::size_t count_ = 0;
    bool droppedOldest_ = false;
};

class HistoryStore {
public:
    static constexpr std::size_t kDefaultBound = std::size_t{64} << 20;
    static constexpr std::size_t kDefaultChunkBytes = std::size_t{64} << 10;

    // byteBound: the most memory the store takes, its chunks' and modules' bookkeeping included,
    // for all modules together (at least one chunk is always held).
    explicit HistoryStore(std::size_t byteBound = kDefaultBound, std::size_t chunkBytes = kDefaultChunkBytes);

    // Appends one snapshot of the module at `module`, its bytes as the module sent them. A time
    // before that module's newest one's is taken as the newest one's (a clock set back must not
    // unsort the history).
    void add(std::uint8_t module, std::int64_t time, const SnapshotBytes& values, bool afterGap);
    void clear();

    // The snapshots of the module at `module` (an empty history when it has none).
    const ModuleHistory& module(std::uint8_t module) const;
    // The addresses of the modules that hold snapshots, ascending.
    std::vector<std::uint8_t> modules() const;

    bool empty() const { return count_ == 0; }
    // Snapshots of all modules together.
    std::size_t count() const { return count_; }
    // The earliest snapshot's time over all modules; 0 when empty.
    std::int64_t firstTime() const;
    // True once older snapshots of some module were dropped to stay within the bound (until clear()).
    bool droppedOldest() const { return droppedOldest_; }
    // Memory held: every chunk's buffer and bookkeeping, and each module's bookkeeping.
    std::size_t bytesUsed() const;
    std::size_t byteBound() const { return byteBound_; }
    // What the snapshots of all modules take: each chunk's first snapshot and its change records.
    std::size_t encodedBytes() const;

private:
    std::size_t chunkCost() const;
    // The module bookkeeping a map entry takes (its node included).
    static constexpr std::size_t kModuleCost = sizeof(ModuleHistory) + 4 * sizeof(void*);
    // Drops the oldest chunk of all modules and hands back its buffer.
    std::vector<std::uint8_t> dropOldestChunk();

    std::size_t byteBound_;
    std::size_t chunkBytes_;
    std::map<std::uint8_t, ModuleHistory> modules_;
    std::size_t chunkCount_ = 0;
    std::size_t count_ = 0;
    bool droppedOldest_ = false;
};

// Reads one chunk's snapshots in order. A record: one header byte (bits 0-5 the number of
// changed values, bit 6 set after a gap), the time since the previous snapshot as an
// unsigned LEB128 number of microseconds, then per changed value its position and new value.
class ModuleHistory::Decoder {
public:
    explicit Decoder(const Chunk& chunk) : chunk_(chunk), current_(chunk.first) {}
    const Snapshot& current() const { return current_; }
    bool hasNext() const { return position_ < chunk_.records.size(); }
    std::int64_t nextTime() const {
        std::size_t at = position_ + 1;
        return current_.time + static_cast<std::int64_t>(readNumber(at));
    }
    void advance() {
        const std::uint8_t header = chunk_.records[position_++];
        current_.time += static_cast<std::int64_t>(readNumber(position_));
        current_.afterGap = (header & kGapFlag) != 0;
        const unsigned changes = header & kCountMask;
        const std::uint8_t* data = chunk_.records.data() + position_;
        for (unsigned i = 0; i < changes; ++i)
            current_.values[data[2 * i]] = data[2 * i + 1];
        position_ += 2 * changes;
    }

    static constexpr std::uint8_t kGapFlag = 0x40;
    static constexpr std::uint8_t kCountMask = 0x3F;
    // Every byte of a snapshot may change at once; the header counts them.
    static_assert(kSnapshotLength <= kCountMask);

private:
    std::uint64_t readNumber(std::size_t& at) const {
        std::uint64_t number = 0;
        for (unsigned shift = 0;; shift += 7) {
            const std::uint8_t byte = chunk_.records[at++];
            number |= std::uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0) return number;
        }
    }

    const Chunk& chunk_;
    Snapshot current_;
    std::size_t position_ = 0;
};

class ModuleHistory::Reader {
public:
    explicit Reader(const ModuleHistory& history);
    bool atEnd() const { return !decoder_; }
    const Snapshot& current() const { return decoder_->current(); }
    void next();

private:
    const ModuleHistory& history_;
    std::size_t chunk_ = 0;
    std::optional<Decoder> decoder_;
};

template <class Visitor>
void ModuleHistory::visit(std::int64_t from, std::int64_t to, Visitor&& visitor) const {
    bool started = false;
    for (std::size_t c = firstChunkFor(from); c < chunks_.size(); ++c) {
        Decoder decoder(chunks_[c]);
        for (;;) {
            // The newest snapshot at or before `from` is visited once the next one is later.
            if (!started) {
                started = decoder.hasNext() ? decoder.nextTime() > from
                                            : (c + 1 >= chunks_.size() || chunks_[c + 1].first.time > from);
            }
            if (started) {
                visitor(static_cast<const Snapshot&>(decoder.current()));
                if (decoder.current().time > to) return;
            }
            if (!decoder.hasNext()) break;
            decoder.advance();
        }
    }
}

} // namespace varnek::history
