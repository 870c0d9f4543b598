// Writing the protocol log: a command's line (line break and tag) and the reply bytes
// that follow on it. Appends go to the end, so their cost does not grow with the log.
#pragma once

#include "controls/log/LogView.h"

#include <QStringView>

namespace varnek {

// "\r\n" and the tag: the log starts empty, so its first line stays empty.
inline void AppendLogLine(LogView& log, QStringView tag) {
    log.append(u"\r\n");
    log.append(tag);
}

// Reply bytes stand on the line of the command that asked for them: no line break.
inline void AppendLogReplies(LogView& log, QStringView chunk) {
    log.append(chunk);
}

} // namespace varnek
