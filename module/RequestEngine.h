// The requests in flight to the modules on one link, and the attribution of the bytes that come
// back. The module's answers carry no address and no command: they are attributed by count
// alone, first to the replies still owed to commands (in the order the commands went out), then
// to the outstanding variable snapshot. Each request keeps the module address and the command it
// went to, so that a late or partial answer is told as that module's. Used on its owner's
// thread only (the window's user-interface thread, varnek's one thread): no locks.
#pragma once

#include <QString>
#include <cstdint>
#include <deque>
#include <optional>

namespace varnek {

// One request whose answer is still (partly) owed.
struct RequestInFlight {
    // Empty while the request is announced but its address not yet read (a field that cannot be
    // converted leaves it so: the frame never goes out, and its bytes stay owed).
    std::optional<std::uint8_t> moduleAddress;
    std::uint8_t command = 0; // the command code the frame carried
    std::int32_t owedBytes = 0;
};

// Where the bytes one call of the reply handler took belong.
enum class ReplyChunk {
    Commands,          // replies to commands, or bytes nobody asked for: the protocol log
    SnapshotPart,      // the outstanding snapshot, not yet complete
    SnapshotCompleted, // the outstanding snapshot, now complete
};

class RequestEngine {
public:
    // The protocol state, named as the window's handlers have always named it; the handlers and
    // their tests read and set it directly.
    bool ReadingVariables = false; // a snapshot is outstanding
    // A completed snapshot is still being shown (the reply handler's closing pump): a poll tick
    // meanwhile treats the snapshot as outstanding.
    bool SnapshotSettling = false;
    std::int32_t ReplyIndex = 0;        // the next byte's index in the answer being read
    std::int32_t PendingReplyBytes = 0; // reply bytes still owed to commands
    std::int32_t PollTicks = 0;         // poll ticks since the last snapshot request
    QString SnapshotText;               // the outstanding snapshot's bytes so far, as hex text

    // A command frame is about to go out: its replyBytes are owed from now on. Announced before
    // sending, so that a fast answer is attributed by count as well.
    void announceCommand(std::uint8_t command, std::int32_t replyBytes);
    // A snapshot request is about to go out: the next answer is read as one.
    void announceSnapshot();
    // The request announced last goes to moduleAddress.
    void addressLast(std::uint8_t moduleAddress);
    // The last frames announced did not go out whole: the bytes they were owed never come.
    void withdrawOwed(std::int32_t replyBytes);
    // Replies can only come over the link they were asked for on: when a link is lost or
    // opened, nothing asked before is owed any more.
    void forgetOwedReplies();

    // How many of the available bytes one call of the reply handler takes: the bytes still owed
    // to commands come in a call of their own, so that an acknowledge preceding a snapshot never
    // counts as the snapshot's.
    std::int64_t bytesToTake(std::int64_t available) const;
    // Attributes one taken byte. Returns its index in the outstanding snapshot, or -1 when it is
    // not a snapshot's byte. A byte at index 0 other than the acknowledge gives the snapshot up.
    std::int32_t takeByte(std::uint8_t byte);
    // After the call's bytes: where they belong. Replies to commands are taken off what is owed.
    ReplyChunk endChunk(std::int32_t taken);
    // Once a completed snapshot is shown: it is no longer outstanding, and settles.
    void closeCompletedSnapshot();
    // Bytes taken as replies to commands, taken off what is owed, oldest request first.
    void repliesTaken(std::int32_t count);

    // The commands whose replies are owed, oldest first.
    const std::deque<RequestInFlight>& commandsInFlight() const { return commands_; }
    // The request the next arriving byte is attributed to, if any.
    std::optional<RequestInFlight> nextOwed() const;
    // The module the outstanding (or the just completed) snapshot was asked of; empty while its
    // address is not known.
    std::optional<std::uint8_t> snapshotAddress() const { return snapshotAddress_; }

private:
    enum class Announced { Nothing, Command, Snapshot };

    // Takes count bytes off what is owed: off the oldest requests (answered) or the newest
    // (withdrawn).
    void takeOffOwed(std::int32_t count, bool newestFirst);

    std::deque<RequestInFlight> commands_;
    std::optional<std::uint8_t> snapshotAddress_;
    Announced announcedLast_ = Announced::Nothing;
};

} // namespace varnek
