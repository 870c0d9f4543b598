// One-byte-record file reading over POSIX calls, with Linux errors mapped onto the
// numbered file errors.
#include "runtime/ByteFile.h"

#include "runtime/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnek {

QString FileErrorText(int errorNumber) {
    switch (errorNumber) {
    case FileNotFound:
        return QStringLiteral("Datei nicht gefunden");
    case InvalidFileName:
        return QStringLiteral("Ungültiger Dateiname");
    case TooManyOpenFiles:
        return QStringLiteral("Zu viele geöffnete Dateien");
    case FileAccessDenied:
        return QStringLiteral("Dateizugriff verweigert");
    case ReadBeyondEndOfFile:
        return QStringLiteral("Versuch hinter dem Dateiende zu lesen");
    case DiskFull:
        return QStringLiteral("Zu wenig Speicherplatz");
    case InvalidNumericInput:
        return QStringLiteral("Ungültige numerische Eingabe");
    default:
        return QStringLiteral("E/A-Fehler %1").arg(errorNumber);
    }
}

void ThrowFileError(int errorNumber) {
    throw EInOutError(errorNumber, FileErrorText(errorNumber));
}

// Linux errno -> file error number:
//   ENOENT                                   -> 2  "Datei nicht gefunden"
//   ENOTDIR, ENAMETOOLONG, ELOOP, EINVAL     -> 3  "Ungültiger Dateiname" (a path that cannot name a file)
//   EMFILE, ENFILE                           -> 4  "Zu viele geöffnete Dateien"
//   EACCES, EPERM, EISDIR, EROFS, EBUSY,
//   ETXTBSY                                  -> 5  "Dateizugriff verweigert" (also a directory given as file)
//   ENOSPC, EDQUOT                           -> 101 "Zu wenig Speicherplatz"
//   EIO                                      -> 30 "E/A-Fehler 30", the classic read-fault number;
//                                               Linux's own EIO is 5 and must not read as "access denied"
//   anything else                            -> its errno value, shown as "E/A-Fehler <n>" (the numbers
//                                               2 to 5 of other errno values never arise from open, read
//                                               or close)
int FileErrorFromErrno(int linuxErrno) {
    switch (linuxErrno) {
    case ENOENT:
        return FileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
        return InvalidFileName;
    case EMFILE:
    case ENFILE:
        return TooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
        return FileAccessDenied;
    case ENOSPC:
    case EDQUOT:
        return DiskFull;
    case EIO:
        return 30;
    default:
        return linuxErrno;
    }
}

ByteFile::~ByteFile() {
    if (fd_ >= 0) ::close(fd_);
}

void ByteFile::Reset(const QString& path) {
    if (fd_ >= 0) Close();
    if (path.isEmpty()) ThrowFileError(InvalidFileName);
    const QByteArray native = path.toLocal8Bit();
    if (native.contains('\0')) ThrowFileError(InvalidFileName);
    // Only a plain file gives a file's bytes. A pipe, socket or device could block the
    // opening thread (a pipe nobody writes to waits for a writer) or give bytes without
    // end, so it is refused before it is opened, and opened without waiting in case it
    // took the file's place in between.
    struct stat info {};
    if (::stat(native.constData(), &info) == 0 && !S_ISREG(info.st_mode)) ThrowFileError(FileAccessDenied);
    int fd;
    do {
        fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) ThrowFileError(FileErrorFromErrno(errno));
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        ThrowFileError(FileAccessDenied);
    }
    fd_ = fd;
    begin_ = end_ = 0;
}

bool ByteFile::Fill() {
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data(), buffer_.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) ThrowFileError(FileErrorFromErrno(errno));
    begin_ = 0;
    end_ = static_cast<std::size_t>(got);
    return got > 0;
}

bool ByteFile::Eof() {
    if (fd_ < 0) ThrowFileError(103); // the classic "file not open"
    if (begin_ < end_) return false;
    return !Fill();
}

std::uint8_t ByteFile::Read() {
    if (Eof()) ThrowFileError(ReadBeyondEndOfFile);
    return buffer_[begin_++];
}

void ByteFile::Close() {
    if (fd_ < 0) ThrowFileError(103);
    const int fd = fd_;
    fd_ = -1;
    begin_ = end_ = 0;
    if (::close(fd) != 0 && errno != EINTR) ThrowFileError(FileErrorFromErrno(errno));
}

} // namespace varnek
