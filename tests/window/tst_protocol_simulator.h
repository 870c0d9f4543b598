// The module simulator as a separate process for end-to-end tests and benchmarks: started
// with its options, ready once it reports where it listens, ended by closing its input
// (so that it writes its memory dump), and its bus trace read back as text.
#pragma once

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QThread>

namespace protocol_test {

class Simulator {
public:
    explicit Simulator(const QStringList& arguments) {
        process_.setProgram(QStringLiteral(VARNEK_SIM_PATH));
        process_.setArguments(arguments);
        process_.start();
        QDeadlineTimer deadline(20000);
        while (!deadline.hasExpired() && process_.state() != QProcess::NotRunning) {
            process_.setReadChannel(QProcess::StandardError);
            process_.waitForReadyRead(100);
            errors_ += process_.readAllStandardError();
            if (errors_.contains("listening ")) {
                ready_ = true;
                break;
            }
        }
    }
    ~Simulator() { Stop(); }
    bool Ready() const { return ready_; }
    QByteArray Errors() const { return errors_; }

    // Ends the simulator as an operator would (end of its input); it then writes its dump.
    void Stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) {
            process_.terminate();
            process_.waitForFinished(5000);
        }
    }

private:
    QProcess process_;
    QByteArray errors_;
    bool ready_ = false;
};

// The host's characters of a trace file as "01M 00 08 00 08" (M: ninth bit 1).
inline QString HostCharacters(const QString& traceFile) {
    QFile file(traceFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList characters;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.startsWith("> ")) continue;
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3) continue;
        characters.append(QString::fromLatin1(fields[1]) +
                          (fields[2] == "M" ? QStringLiteral("M") : QString()));
    }
    return characters.join(QLatin1Char(' '));
}

} // namespace protocol_test
