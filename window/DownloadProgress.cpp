// The thin progress bar inside the download button.
#include "window/DownloadProgress.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

namespace {
constexpr int kHeight = 3;
constexpr int kInset = 3; // keeps the bar inside the button's frame
} // namespace

class ProgressStripe : public QWidget {
public:
    ProgressStripe(QWidget* button, qint64 total) : QWidget(button), total_(total) {
        setObjectName(QStringLiteral("DownloadProgress"));
        // Clicks go to the button beneath, as if the bar were not there.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        FitInto(*button);
    }

    void SetSent(qint64 sent) {
        sent_ = sent;
        // A child does not follow its parent's size, so a resized button is noticed at the next
        // report, before the filled width is computed from the bar's width.
        if (parentWidget() && parentWidget()->size() != fittedTo_) FitInto(*parentWidget());
        const int filled = FilledWidth();
        // On a bar 100 pixels wide, 250 and 259 of 1000 bytes both fill 25, so the second report
        // requests no repaint.
        if (filled != painted_) {
            painted_ = filled;
            update();
        }
    }

    double Fraction() const {
        // An empty file counts as complete, without dividing by zero.
        return total_ > 0 ? static_cast<double>(sent_) / static_cast<double>(total_) : 1.0;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Mid));
        painter.fillRect(QRect(0, 0, FilledWidth(), height()), palette().color(QPalette::Highlight));
    }

private:
    void FitInto(const QWidget& button) {
        fittedTo_ = button.size();
        // A button of 100 by 25 gets a bar at (3, 19), 94 wide; one narrower than 6 gets width 0.
        setGeometry(kInset, button.height() - kInset - kHeight, qMax(0, button.width() - 2 * kInset),
                    kHeight);
    }
    int FilledWidth() const { return static_cast<int>(Fraction() * width()); }

    qint64 total_;
    qint64 sent_ = 0;
    // Differs from an empty bar's 0, so the first SetSent() requests a paint.
    int painted_ = -1;
    QSize fittedTo_;
};

DownloadProgress::DownloadProgress(QWidget* button, qint64 totalBytes)
    : stripe_(new ProgressStripe(button, totalBytes)) {
    stripe_->SetSent(0);
    stripe_->show();
}

DownloadProgress::~DownloadProgress() {
    // Null once the button has destroyed its children; deleting null does nothing.
    delete stripe_.data();
}

void DownloadProgress::SetSent(qint64 sentBytes) {
    if (stripe_) stripe_->SetSent(sentBytes);
}

double DownloadProgress::Fraction() const {
    return stripe_ ? stripe_->Fraction() : 0.0;
}
