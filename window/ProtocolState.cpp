// The protocol state shared by the command handlers, the reply handler, the poll and the
// I/O panel: one set per program, used on the user-interface thread only, so no locks.
#include "window/Form_Main.h"

bool ReadingVariables = false;
bool SnapshotSettling = false;
bool DisplayUpdating = false;
std::int32_t ReplyIndex = 0;
std::int32_t PendingReplyBytes = 0;
std::int32_t PollTicks = 0;
QString SnapshotText;
std::uint8_t OutputByte = 0;
std::uint8_t InputByte = 0;
std::uint8_t ExternalInputByte = 0;

void ResetProtocolState() {
    ReadingVariables = false;
    SnapshotSettling = false;
    DisplayUpdating = false;
    ReplyIndex = 0;
    PendingReplyBytes = 0;
    PollTicks = 0;
    SnapshotText.clear();
    OutputByte = 0;
    InputByte = 0;
    ExternalInputByte = 0;
}
