// Lines of text from other threads to the user-interface thread.
#include "window/ThreadLines.h"

#include <QSocketNotifier>
#include <cstdint>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varnek {

// Add queues a line and raises the eventfd's counter, which makes the notifier run TakeUp to empty
// the queue.
ThreadLines::ThreadLines(std::function<void(const QString&)> show, QObject* parent)
    : QObject(parent), show_(std::move(show)) {
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.valid()) throw std::runtime_error("eventfd");
    notifier_ = new QSocketNotifier(wakeFd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &ThreadLines::TakeUp);
}

ThreadLines::~ThreadLines() {
    // Left to the QObject base, this child would go only after wakeFd_ had closed.
    delete notifier_;
}

void ThreadLines::Add(QString line) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(line));
    while (waiting_.size() > maximumWaiting)
        waiting_.pop_front();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_.get(), &one, sizeof(one));
}

void ThreadLines::TakeUp() {
    std::uint64_t count = 0;
    // Zeroes the counter before the swap: a line added in between wakes the thread again, perhaps
    // to an empty queue, while the reverse order could leave it waiting unannounced.
    [[maybe_unused]] const auto read = ::read(wakeFd_.get(), &count, sizeof(count));
    std::deque<QString> lines;
    {
        std::lock_guard lock(mutex_);
        // Swapping lets show_ run without the lock, so it may itself call Add.
        lines.swap(waiting_);
    }
    for (const QString& line : lines)
        show_(line);
}

} // namespace varnek
