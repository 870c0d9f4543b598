// The progress of a download or verification on standard error: a bar redrawn in place on a
// terminal (bytes, rate, time left), plain lines at every tenth otherwise, nothing with --quiet.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTextStream>

namespace varnek::cli {

class Progress {
public:
    Progress(QTextStream& err, bool terminal, bool quiet, QString label, qint64 total);
    void setDone(qint64 done);
    // Ends the bar's line; call once the work is over, whatever its outcome.
    void finish();
    // Bytes per second so far.
    double rate() const;
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    void draw();

    QTextStream& err_;
    bool terminal_;
    bool quiet_;
    QString label_;
    qint64 total_;
    qint64 done_ = 0;
    int lastTenth_ = 0;
    qint64 lastDrawMs_ = -1000;
    bool drawn_ = false;
    QElapsedTimer clock_;
};

} // namespace varnek::cli
