// Lines of text from other threads to the user-interface thread: the remote backend's listing
// threads tell a host's change of reachability this way. The lines wait in a queue under a
// mutex, and an eventfd watched by a QSocketNotifier wakes the user-interface thread, as the
// link's notifications do; the hand-over itself uses standard-library primitives only, which
// the thread sanitizer can follow (Qt's own queued calls it cannot).
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace varnek {

class ThreadLines final : public QObject {
public:
    // show runs on the user-interface thread for each line, in the order the lines came.
    explicit ThreadLines(std::function<void(const QString&)> show, QObject* parent = nullptr);
    ~ThreadLines() override;

    // Any thread: queues the line and wakes the user-interface thread. Beyond maximumWaiting
    // lines not yet shown, the oldest go: a far end that changes without end cannot make the
    // queue grow.
    void Add(QString line);

    static constexpr std::size_t maximumWaiting = 100;

private:
    // User-interface thread: shows every waiting line.
    void TakeUp();

    std::function<void(const QString&)> show_;
    virtualbus::FileDescriptor wakeFd_; // closed after the notifier watching it is gone
    QSocketNotifier* notifier_ = nullptr;
    std::mutex mutex_;            // guards waiting_
    std::deque<QString> waiting_; // written by any thread, taken by the user-interface thread
};

} // namespace varnek
