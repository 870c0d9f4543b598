// HistoryStore: appending change records to chunks, dropping the oldest chunk at the bound.
#include "history/HistoryStore.h"

#include <algorithm>

namespace varnek::history {

namespace {

// The longest record: header, a ten-byte time difference and every value changed.
constexpr std::size_t kLongestRecord = 1 + 10 + 2 * std::size_t{kSnapshotLength};

void appendNumber(std::vector<std::uint8_t>& out, std::uint64_t number) {
    while (number >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(number | 0x80));
        number >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(number));
}

} // namespace

HistoryStore::HistoryStore(std::size_t byteBound, std::size_t chunkBytes)
    : byteBound_(byteBound), chunkBytes_(std::max(chunkBytes, kLongestRecord)) {
    maxChunks_ = std::max<std::size_t>(1, byteBound_ / chunkCost());
}

std::size_t HistoryStore::chunkCost() const {
    return chunkBytes_ + sizeof(Chunk);
}

std::size_t HistoryStore::bytesUsed() const {
    return chunks_.size() * chunkCost();
}

std::size_t HistoryStore::encodedBytes() const {
    std::size_t bytes = 0;
    for (const Chunk& chunk : chunks_)
        bytes += sizeof(Snapshot) + chunk.records.size();
    return bytes;
}

std::int64_t HistoryStore::firstTime() const {
    return chunks_.empty() ? 0 : chunks_.front().first.time;
}

std::int64_t HistoryStore::lastTime() const {
    return chunks_.empty() ? 0 : chunks_.back().lastTime;
}

void HistoryStore::clear() {
    chunks_.clear();
    count_ = 0;
    droppedOldest_ = false;
}

void HistoryStore::startChunk(const Snapshot& snapshot) {
    std::vector<std::uint8_t> buffer;
    if (chunks_.size() >= maxChunks_) {
        // The oldest chunk goes; its buffer is taken over rather than freed and allocated again.
        count_ -= chunks_.front().count;
        buffer = std::move(chunks_.front().records);
        chunks_.pop_front();
        droppedOldest_ = true;
        buffer.clear();
    } else {
        buffer.reserve(chunkBytes_);
    }
    chunks_.push_back(Chunk{snapshot, snapshot.time, 1, std::move(buffer)});
}

void HistoryStore::add(std::int64_t time, const SnapshotBytes& values, bool afterGap) {
    if (!chunks_.empty()) time = std::max(time, chunks_.back().lastTime);
    if (chunks_.empty() || chunks_.back().records.size() + kLongestRecord > chunkBytes_) {
        startChunk(Snapshot{time, afterGap, values});
    } else {
        Chunk& chunk = chunks_.back();
        std::vector<std::uint8_t>& out = chunk.records;
        const std::size_t headerAt = out.size();
        out.push_back(afterGap ? Decoder::kGapFlag : 0);
        appendNumber(out, static_cast<std::uint64_t>(time - chunk.lastTime));
        std::uint8_t changes = 0;
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i] == lastValues_[i]) continue;
            out.push_back(static_cast<std::uint8_t>(i));
            out.push_back(values[i]);
            ++changes;
        }
        out[headerAt] |= changes;
        chunk.lastTime = time;
        ++chunk.count;
    }
    lastValues_ = values;
    ++count_;
}

std::size_t HistoryStore::firstChunkFor(std::int64_t time) const {
    // The last chunk that starts at or before `time`; the first one when all start later.
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), time,
                         [](std::int64_t t, const Chunk& chunk) { return t < chunk.first.time; });
    return after == chunks_.begin() ? 0 : static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::optional<Snapshot> HistoryStore::valuesAt(std::int64_t time) const {
    std::optional<Snapshot> held;
    bool decided = false;
    visit(time, time, [&](const Snapshot& snapshot) {
        if (decided) return;
        if (snapshot.time > time) {
            // The one after: the earlier values hold up to it unless a gap lies between.
            if (held && snapshot.afterGap && held->time != time) held.reset();
            decided = true;
        } else {
            held = snapshot;
        }
    });
    // Nothing follows the newest snapshot: its values are known at its own time only.
    if (held && !decided && held->time != time) held.reset();
    return held;
}

} // namespace varnek::history
