// Drawing the progress of a download.
#include "cli/Progress.h"

namespace varnek::cli {
namespace {

// A terminal is redrawn at most this often, so drawing never slows the download.
constexpr qint64 kRedrawMs = 100;
constexpr int kBarWidth = 30;

// Minutes are not folded into hours: 3725 seconds gives "62:05".
QString minutesAndSeconds(qint64 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// The clock starts here, so rate and time left count from construction, not from the first byte
// done.
Progress::Progress(QTextStream& err, bool terminal, bool quiet, QString label, qint64 total)
    : err_(err), terminal_(terminal), quiet_(quiet), label_(std::move(label)), total_(total) {
    clock_.start();
}

// An average since construction, not the current speed; 0 within the first millisecond, which
// avoids a division by zero.
double Progress::rate() const {
    const qint64 ms = clock_.elapsed();
    return ms > 0 ? double(done_) * 1000.0 / double(ms) : 0.0;
}

// An empty total returns early, since both the tenths here and the bar in draw() divide by it.
void Progress::setDone(qint64 done) {
    done_ = done;
    if (quiet_ || total_ <= 0) return;
    if (terminal_) {
        // The last value is drawn even within the 100 ms, so the bar ends full.
        if (clock_.elapsed() - lastDrawMs_ >= kRedrawMs || done_ == total_) draw();
        return;
    }
    // 450 of 2048 bytes gives tenth 2, told as 20 %. A jump over several tenths writes one line.
    const int tenth = int(done_ * 10 / total_);
    if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        err_ << QStringLiteral("%1: %2 of %3 bytes (%4 %)").arg(label_).arg(done_).arg(total_).arg(tenth * 10)
             << Qt::endl;
    }
}

void Progress::draw() {
    lastDrawMs_ = clock_.elapsed();
    const int filled = int(done_ * kBarWidth / total_);
    const double bytesPerSecond = rate();
    const QString left = bytesPerSecond > 0
                             ? minutesAndSeconds(qint64(double(total_ - done_) / bytesPerSecond + 0.5))
                             : QStringLiteral("-:--");
    // The carriage return goes back over the old bar, and the escape sequence erases what a longer
    // one left behind.
    err_ << QStringLiteral("\r%1 [%2%3] %4/%5 bytes  %6 B/s  %7 left\x1b[K")
                .arg(label_, QString(filled, QLatin1Char('#')), QString(kBarWidth - filled, QLatin1Char(' ')))
                .arg(done_)
                .arg(total_)
                .arg(qint64(bytesPerSecond))
                .arg(left);
    err_.flush();
    drawn_ = true;
}

// Without a drawn bar there is no line to end; a second call writes nothing.
void Progress::finish() {
    if (drawn_) err_ << Qt::endl;
    drawn_ = false;
}

} // namespace varnek::cli
