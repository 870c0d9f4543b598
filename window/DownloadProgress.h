// The download's progress, shown as a thin bar along the bottom edge inside the download
// button while a download runs, so that an operator waiting for a long one sees it move.
// The bar is a child of the button: no control is moved, resized or renamed for it.
#pragma once

#include <QPointer>
#include <QtGlobal>

class QWidget;
class ProgressStripe;

class DownloadProgress {
public:
    // Shows an empty bar inside button for a file of totalBytes.
    DownloadProgress(QWidget* button, qint64 totalBytes);
    // Removes the bar, however the download ended.
    ~DownloadProgress();
    DownloadProgress(const DownloadProgress&) = delete;
    DownloadProgress& operator=(const DownloadProgress&) = delete;

    // Bytes sent so far; the bar is redrawn by the next message processing, and only
    // when its filled width changes.
    void SetSent(qint64 sentBytes);

    // The share of the bar that is filled, 0 to 1 (for tests).
    double Fraction() const;

private:
    QPointer<ProgressStripe> stripe_; // the button may go first when the window is destroyed
};
