// Attribution of the module's answers by count, with the module address and command of each
// request kept beside its count.
#include "module/RequestEngine.h"

#include "protocol/Commands.h"
#include "protocol/Frame.h"
#include "protocol/Snapshot.h"

#include <algorithm>

namespace varnek {

void RequestEngine::announceCommand(std::uint8_t command, std::int32_t replyBytes) {
    PendingReplyBytes += replyBytes;
    if (replyBytes > 0) commands_.push_back({std::nullopt, command, replyBytes});
    announcedLast_ = replyBytes > 0 ? Announced::Command : Announced::Nothing;
}

void RequestEngine::announceSnapshot() {
    ReadingVariables = true;
    ReplyIndex = 0;
    SnapshotText.clear();
    snapshotAddress_.reset();
    announcedLast_ = Announced::Snapshot;
}

void RequestEngine::addressLast(std::uint8_t moduleAddress) {
    if (announcedLast_ == Announced::Snapshot)
        snapshotAddress_ = moduleAddress;
    else if (announcedLast_ == Announced::Command && !commands_.empty()) {
        commands_.back().moduleAddress = moduleAddress;
        // A run of one command to one module (a download to a module that does not answer)
        // is one record with the run's owed bytes, so the records grow with the changes of
        // module or command, not with every frame sent.
        if (commands_.size() >= 2) {
            RequestInFlight& previous = commands_[commands_.size() - 2];
            if (previous.moduleAddress == moduleAddress && previous.command == commands_.back().command) {
                previous.owedBytes += commands_.back().owedBytes;
                commands_.pop_back();
            }
        }
    }
}

void RequestEngine::withdrawOwed(std::int32_t replyBytes) {
    // The withdrawn frames are the last ones announced.
    takeOffOwed(replyBytes, /*newestFirst=*/true);
    announcedLast_ = Announced::Nothing;
}

void RequestEngine::forgetOwedReplies() {
    PendingReplyBytes = 0;
    ReadingVariables = false;
    ReplyIndex = 0;
    commands_.clear();
    announcedLast_ = Announced::Nothing;
}

void RequestEngine::giveUpSnapshot() {
    if (!ReadingVariables) return;
    const std::int32_t owed = kSnapshotLength - ReplyIndex;
    ReadingVariables = false;
    ReplyIndex = 0;
    SnapshotText.clear();
    if (owed <= 0 || !snapshotAddress_) return;
    // Taken after every command announced before it: bytes come in the order they were asked for.
    PendingReplyBytes += owed;
    commands_.push_back({snapshotAddress_, CommandCode::readVariables, owed});
    if (announcedLast_ == Announced::Snapshot) announcedLast_ = Announced::Nothing;
}

std::int32_t RequestEngine::forgetLateSnapshot(std::uint8_t moduleAddress) {
    std::int32_t forgotten = 0;
    for (auto request = commands_.begin(); request != commands_.end();) {
        if (request->moduleAddress == moduleAddress && request->command == CommandCode::readVariables) {
            forgotten += request->owedBytes;
            request = commands_.erase(request);
        } else {
            ++request;
        }
    }
    PendingReplyBytes = std::max(0, PendingReplyBytes - forgotten);
    return forgotten;
}

bool RequestEngine::lateSnapshotOwed(std::uint8_t moduleAddress) const {
    return std::any_of(commands_.begin(), commands_.end(), [moduleAddress](const RequestInFlight& request) {
        return request.moduleAddress == moduleAddress && request.command == CommandCode::readVariables;
    });
}

std::int64_t RequestEngine::bytesToTake(std::int64_t available) const {
    if (PendingReplyBytes != 0 && available > PendingReplyBytes) return PendingReplyBytes;
    return available;
}

std::int32_t RequestEngine::takeByte(std::uint8_t byte) {
    // Whatever stands at index 0 must be the acknowledge, else the snapshot is given up; but the
    // late answer of a snapshot given up earlier is that module's, and is not tested against the
    // one outstanding now.
    const bool lateAnswer = PendingReplyBytes > 0 && !commands_.empty() &&
                            commands_.front().command == CommandCode::readVariables;
    if (ReplyIndex == 0 && byte != kAcknowledge && !lateAnswer) ReadingVariables = false;
    const std::int32_t index = ReadingVariables ? ReplyIndex : -1;
    ++ReplyIndex;
    return index;
}

ReplyChunk RequestEngine::endChunk(std::int32_t taken) {
    if (!ReadingVariables || PendingReplyBytes != 0) {
        repliesTaken(taken);
        ReplyIndex = 0;
        return ReplyChunk::Commands;
    }
    return ReplyIndex >= kSnapshotLength ? ReplyChunk::SnapshotCompleted : ReplyChunk::SnapshotPart;
}

void RequestEngine::closeCompletedSnapshot() {
    if (ReplyIndex < kSnapshotLength || PendingReplyBytes != 0) return;
    ReadingVariables = false;
    SnapshotSettling = true;
}

void RequestEngine::repliesTaken(std::int32_t count) {
    takeOffOwed(count, /*newestFirst=*/false);
}

void RequestEngine::takeOffOwed(std::int32_t count, bool newestFirst) {
    PendingReplyBytes = std::max(0, PendingReplyBytes - count);
    while (count > 0 && !commands_.empty()) {
        RequestInFlight& request = newestFirst ? commands_.back() : commands_.front();
        const std::int32_t taken = std::min(count, request.owedBytes);
        request.owedBytes -= taken;
        count -= taken;
        if (request.owedBytes != 0) continue;
        if (newestFirst)
            commands_.pop_back();
        else
            commands_.pop_front();
    }
    // Counts set from outside (a test, a forgotten link) never leave records that outlive them.
    if (PendingReplyBytes == 0) commands_.clear();
}

std::optional<RequestInFlight> RequestEngine::nextOwed() const {
    if (PendingReplyBytes > 0 && !commands_.empty()) return commands_.front();
    if (PendingReplyBytes == 0 && ReadingVariables)
        return RequestInFlight{snapshotAddress_, CommandCode::readVariables, kSnapshotLength - ReplyIndex};
    return std::nullopt;
}

} // namespace varnek
