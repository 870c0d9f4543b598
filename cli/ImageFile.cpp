// Reading a program image from a file or a pipe.
#include "cli/ImageFile.h"

#include "cli/ExitStatus.h"
#include "virtualbus/FileDescriptor.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace varnek::cli {
namespace {

[[noreturn]] void refuse(const QString& message) {
    throw Failure(ExitStatus::Usage, message);
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a file that is neither a regular file nor a pipe is, for the message that refuses it.
QString kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return QStringLiteral("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode)) return QStringLiteral("a device");
    if (S_ISSOCK(mode)) return QStringLiteral("a socket");
    return QStringLiteral("a special file");
}

} // namespace

QByteArray readProgramImage(const QString& path, bool allowWrap, const std::function<bool()>& interrupted) {
    const QByteArray name = QFile::encodeName(path);
    // Looked at before it is opened: opening a device (a serial line, a tape) may already act.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        refuse(QStringLiteral("cannot read %1: %2").arg(path, systemError(errno)));
    if (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode))
        refuse(QStringLiteral("cannot read %1: it is %2, not a program image file")
                   .arg(path, kindOf(status.st_mode)));
    // Without blocking: a pipe's reader waits below for its writer, where Ctrl-C can end the wait.
    const virtualbus::FileDescriptor file(
        ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) refuse(QStringLiteral("cannot read %1: %2").arg(path, systemError(errno)));
    if (::fstat(file.get(), &status) != 0 || (!S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode)))
        refuse(QStringLiteral("cannot read %1: it is %2, not a program image file")
                   .arg(path, kindOf(status.st_mode)));
    const bool pipe = S_ISFIFO(status.st_mode);

    const qint64 limit = allowWrap ? kLargestWrappingImage : kProgramMemorySize;
    QByteArray image;
    // One byte past the limit tells a file that is too long; nothing further is read.
    char buffer[16384];
    bool readable = !pipe;
    bool ended = false;
    std::unique_ptr<QSocketNotifier> notifier;
    if (pipe) {
        notifier = std::make_unique<QSocketNotifier>(file.get(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                         [&readable] { readable = true; });
    }
    while (!ended && image.size() <= limit) {
        // A pipe is read only once it has something to tell: before its first writer came, a read
        // without blocking reads as its end.
        while (!readable) {
            if (interrupted())
                throw Failure(ExitStatus::Interrupted,
                              QStringLiteral("interrupted while waiting for %1; nothing was sent").arg(path));
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        const auto wanted = std::size_t(std::min<qint64>(qint64(sizeof buffer), limit + 1 - image.size()));
        const ssize_t got = ::read(file.get(), buffer, wanted);
        if (got > 0) {
            image.append(buffer, got);
        } else if (got == 0) {
            ended = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            readable = false;
        } else if (errno != EINTR) {
            refuse(QStringLiteral("cannot read %1: %2").arg(path, systemError(errno)));
        }
    }
    if (image.size() > limit) {
        if (allowWrap)
            refuse(QStringLiteral("%1 is longer than %2 bytes; is it a program image?").arg(path).arg(limit));
        refuse(QStringLiteral("%1 is longer than the %2 bytes of program memory: its last bytes would "
                              "overwrite its first; give --allow-wrap to download it all the same")
                   .arg(path)
                   .arg(limit));
    }
    if (image.isEmpty())
        refuse(QStringLiteral("%1 is empty: nothing to download (is the build output complete?)").arg(path));
    return image;
}

} // namespace varnek::cli
