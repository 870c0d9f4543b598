// Running `varnek` in the test's own process: its command line in, its exit status and what it
// wrote to standard output and standard error out, as a pipe would have received them.
#pragma once

#include "cli/Console.h"
#include "cli/Program.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace cli_test {

struct Result {
    int status = -1;
    QString out;
    QString err;
};

inline Result runVarnek(const QStringList& arguments) {
    Result result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    varnek::cli::Console console{out, err, false, false};
    varnek::cli::Program program(console);
    result.status = program.run(QStringList{QStringLiteral("varnek")} + arguments);
    out.flush();
    err.flush();
    return result;
}

// The one JSON object a line of output holds; an empty object when it holds none.
inline QJsonObject jsonObject(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

inline QStringList words(const QString& text) {
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace cli_test
