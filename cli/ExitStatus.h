// How `varnek` ends: its exit status, and the failure that ends a command early with the
// message printed for it and what is known of it for --json.
#pragma once

#include <QJsonObject>
#include <QString>
#include <exception>

namespace varnek::cli {

enum class ExitStatus {
    Done = 0,
    UnexpectedAnswer = 1, // the module answered otherwise than expected
    Usage = 2,            // the command line, or a number on it, was not understood
    NoAdapter = 3,        // no adapter to open, or the adapter was lost
    NoAnswer = 4,         // nothing came within the timeout
    Interrupted = 130,    // Ctrl-C ended a command that reports what it had done (as a shell counts it)
};

class Failure : public std::exception {
public:
    Failure(ExitStatus status, QString message) : status_(status), message_(std::move(message)) {}
    Failure(ExitStatus status, QString message, QJsonObject details)
        : status_(status), message_(std::move(message)), details_(std::move(details)) {}
    ExitStatus status() const { return status_; }
    const QString& message() const { return message_; }
    // What is known beyond the message (the module address, what it sent, the first program
    // address not written); --json prints it with the status and the message.
    const QJsonObject& details() const { return details_; }
    // What --json prints of it: the details with the status and the message ("error").
    QJsonObject json() const {
        QJsonObject object = details_;
        object.insert(QStringLiteral("status"), int(status_));
        object.insert(QStringLiteral("error"), message_);
        return object;
    }
    const char* what() const noexcept override { return "varnek command failed"; }

private:
    ExitStatus status_;
    QString message_;
    QJsonObject details_;
};

} // namespace varnek::cli
