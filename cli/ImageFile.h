// Reading the program image that `varnek download` sends: a regular file, or a pipe (a FIFO, a
// shell's process substitution) read without blocking, so that Ctrl-C ends the wait for its
// writer. A device or a folder is refused, and so is an empty image; an image longer than the
// program memory only when asked for, since its last bytes overwrite its first.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace varnek::cli {

// The module's program memory: program addresses 0 to 65535.
constexpr qint64 kProgramMemorySize = 65536;
// The bound on an image that may wrap the memory: no program image is this long.
constexpr qint64 kLargestWrappingImage = 16 * 1024 * 1024;

// Reads the image at path, at most kProgramMemorySize bytes (kLargestWrappingImage with
// allowWrap); throws Failure (usage) for what cannot be downloaded. interrupted is asked
// while a pipe has nothing to read; once it says true the wait ends with Failure (interrupted).
QByteArray readProgramImage(const QString& path, bool allowWrap, const std::function<bool()>& interrupted);

} // namespace varnek::cli
