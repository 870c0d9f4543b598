// Errors that escape an operator handler and end up in the application's error box.
// Each carries the text the box shows (before the box adds its full stop).
#pragma once

#include <QString>
#include <exception>

namespace varnek {

class Error : public std::exception {
public:
    explicit Error(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const QString& Message() const { return message_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString message_;
    QByteArray utf8_;
};

// A field's text is not a whole number: "'abc' ist kein gültiger Integerwert".
class EConvertError : public Error {
public:
    using Error::Error;
};

// A file operation failed; ErrorCode is the number the message was chosen by.
class EInOutError : public Error {
public:
    EInOutError(int errorCode, QString message) : Error(std::move(message)), errorCode_(errorCode) {}
    int ErrorCode() const { return errorCode_; }

private:
    int errorCode_;
};

// Ends a handler silently: no error box. Used when a handler that waits must give up
// because the window is closing.
class EAbort : public Error {
public:
    EAbort() : Error(QString()) {}
};

} // namespace varnek
