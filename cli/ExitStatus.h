// How `varnek` ends: its exit status, and the failure that ends a command early with the
// message printed for it.
#pragma once

#include <QString>
#include <exception>

namespace varnek::cli {

enum class ExitStatus {
    Done = 0,
    UnexpectedAnswer = 1, // the module answered otherwise than expected
    Usage = 2,            // the command line, or a number on it, was not understood
    NoAdapter = 3,        // no adapter to open, or the adapter was lost
    NoAnswer = 4,         // nothing came within the timeout
};

class Failure : public std::exception {
public:
    Failure(ExitStatus status, QString message) : status_(status), message_(std::move(message)) {}
    ExitStatus status() const { return status_; }
    const QString& message() const { return message_; }
    const char* what() const noexcept override { return "varnek command failed"; }

private:
    ExitStatus status_;
    QString message_;
};

} // namespace varnek::cli
