// Reading a file as a sequence of one-byte records, as the program download does:
// open, test for the end, read one byte, close; every failure throws EInOutError with
// the numbered German message the operator knows from the module's tooling.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

namespace varnek {

// File error numbers. 2 to 5 follow the operating system's classic numbering, 100 and
// up are the file layer's own. Linux error codes are mapped onto them in ByteFile.cpp.
enum FileErrorNumber : int {
    FileNotFound = 2,
    InvalidFileName = 3,
    TooManyOpenFiles = 4,
    FileAccessDenied = 5,
    ReadBeyondEndOfFile = 100,
    DiskFull = 101,
    InvalidNumericInput = 106,
};

// The message for a file error number: "Datei nicht gefunden", ..., "E/A-Fehler 42".
QString FileErrorText(int errorNumber);

// Throws EInOutError(errorNumber, FileErrorText(errorNumber)).
[[noreturn]] void ThrowFileError(int errorNumber);

// Maps a Linux errno value onto a file error number (see ByteFile.cpp).
int FileErrorFromErrno(int linuxErrno);

class ByteFile {
public:
    ByteFile() = default;
    ~ByteFile(); // closes quietly if still open
    ByteFile(const ByteFile&) = delete;
    ByteFile& operator=(const ByteFile&) = delete;

    // Opens an existing plain file for reading, never waiting; a directory, pipe, socket
    // or device counts as access denied.
    void Reset(const QString& path);
    bool IsOpen() const { return fd_ >= 0; }
    // True when the read position has reached the end of the file.
    bool Eof();
    // The next byte; reading at the end throws error 100.
    std::uint8_t Read();
    void Close();

private:
    bool Fill(); // refills the buffer; false at the end of the file

    int fd_ = -1;
    std::array<std::uint8_t, 65536> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

} // namespace varnek
