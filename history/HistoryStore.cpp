// HistoryStore: appending change records to each module's chunks, dropping the chunk with the
// oldest newest snapshot of all modules at the bound.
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

std::size_t ModuleHistory::encodedBytes() const {
    std::size_t bytes = 0;
    for (const Chunk& chunk : chunks_)
        bytes += sizeof(Snapshot) + chunk.records.size();
    return bytes;
}

std::int64_t ModuleHistory::firstTime() const {
    return chunks_.empty() ? 0 : chunks_.front().first.time;
}

std::int64_t ModuleHistory::lastTime() const {
    return chunks_.empty() ? 0 : chunks_.back().lastTime;
}

bool ModuleHistory::append(std::int64_t time, const SnapshotBytes& values, bool afterGap,
                           std::size_t chunkBytes) {
    if (chunks_.empty() || chunks_.back().records.size() + kLongestRecord > chunkBytes) return false;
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
    lastValues_ = values;
    ++count_;
    return true;
}

void ModuleHistory::startChunk(const Snapshot& snapshot, std::vector<std::uint8_t> buffer) {
    chunks_.push_back(Chunk{snapshot, snapshot.time, 1, std::move(buffer)});
    lastValues_ = snapshot.values;
    ++count_;
}

std::vector<std::uint8_t> ModuleHistory::dropOldestChunk() {
    // The buffer is taken over by the next chunk rather than freed and allocated again.
    std::vector<std::uint8_t> buffer = std::move(chunks_.front().records);
    count_ -= chunks_.front().count;
    chunks_.pop_front();
    droppedOldest_ = true;
    buffer.clear();
    return buffer;
}

std::size_t ModuleHistory::firstChunkFor(std::int64_t time) const {
    // The last chunk that starts at or before `time`; the first one when all start later.
    const auto after =
        std::upper_bound(chunks_.begin(), chunks_.end(), time,
                         [](std::int64_t t, const Chunk& chunk) { return t < chunk.first.time; });
    return after == chunks_.begin() ? 0 : static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

std::optional<Snapshot> ModuleHistory::valuesAt(std::int64_t time) const {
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

ModuleHistory::Reader::Reader(const ModuleHistory& history) : history_(history) {
    if (!history_.chunks_.empty()) decoder_.emplace(history_.chunks_.front());
}

void ModuleHistory::Reader::next() {
    if (decoder_->hasNext()) {
        decoder_->advance();
        return;
    }
    decoder_.reset();
    if (++chunk_ < history_.chunks_.size()) decoder_.emplace(history_.chunks_[chunk_]);
}

HistoryStore::HistoryStore(std::size_t byteBound, std::size_t chunkBytes)
    : byteBound_(byteBound), chunkBytes_(std::max(chunkBytes, kLongestRecord)) {}

std::size_t HistoryStore::chunkCost() const {
    return chunkBytes_ + sizeof(ModuleHistory::Chunk);
}

std::size_t HistoryStore::bytesUsed() const {
    return chunkCount_ * chunkCost() + modules_.size() * kModuleCost;
}

std::size_t HistoryStore::encodedBytes() const {
    std::size_t bytes = 0;
    for (const auto& [address, history] : modules_)
        bytes += history.encodedBytes();
    return bytes;
}

std::int64_t HistoryStore::firstTime() const {
    std::int64_t first = 0;
    for (const auto& [address, history] : modules_)
        if (!history.empty() && (first == 0 || history.firstTime() < first)) first = history.firstTime();
    return first;
}

const ModuleHistory& HistoryStore::module(std::uint8_t module) const {
    static const ModuleHistory kNone;
    const auto found = modules_.find(module);
    return found == modules_.end() ? kNone : found->second;
}

std::vector<std::uint8_t> HistoryStore::modules() const {
    std::vector<std::uint8_t> addresses;
    for (const auto& [address, history] : modules_)
        if (!history.empty()) addresses.push_back(address);
    return addresses;
}

void HistoryStore::clear() {
    modules_.clear();
    chunkCount_ = 0;
    count_ = 0;
    droppedOldest_ = false;
}

std::vector<std::uint8_t> HistoryStore::dropOldestChunk() {
    // Each module's front chunk holds its oldest snapshots, so the chunk to go is a front one.
    ModuleHistory* oldest = nullptr;
    for (auto& [address, history] : modules_) {
        if (history.chunks_.empty()) continue;
        if (!oldest || history.chunks_.front().lastTime < oldest->chunks_.front().lastTime) oldest = &history;
    }
    count_ -= oldest->chunks_.front().count;
    --chunkCount_;
    droppedOldest_ = true;
    return oldest->dropOldestChunk();
}

void HistoryStore::add(std::uint8_t module, std::int64_t time, const SnapshotBytes& values, bool afterGap) {
    ModuleHistory& history = modules_[module];
    if (!history.empty()) time = std::max(time, history.lastTime());
    if (history.append(time, values, afterGap, chunkBytes_)) {
        ++count_;
        return;
    }
    std::vector<std::uint8_t> buffer;
    // The new chunk must fit beside what is held; at least one chunk is always held.
    while (chunkCount_ > 0 && bytesUsed() + chunkCost() > byteBound_)
        buffer = dropOldestChunk();
    if (buffer.capacity() == 0) buffer.reserve(chunkBytes_);
    history.startChunk(Snapshot{time, afterGap, values}, std::move(buffer));
    ++chunkCount_;
    ++count_;
}

} // namespace varnek::history
