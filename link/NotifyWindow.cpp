// Synchronous notifications from the link's threads to the user-interface thread.
#include "link/NotifyWindow.h"

#include <QSocketNotifier>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

namespace varnek::link {

NotifyWindow::NotifyWindow(std::function<void(int code)> handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)) {
    wakeFd_.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.valid()) throw std::runtime_error("eventfd");
    notifier_ = new QSocketNotifier(wakeFd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &NotifyWindow::TakeUp);
}

NotifyWindow::~NotifyWindow() {
    delete notifier_;
    // Only posted messages can be left: every sender is released before the threads end.
    for (Message* message : waiting_)
        if (message->posted) delete message;
}

void NotifyWindow::Release(Message* message) {
    if (message->posted) {
        delete message;
        return;
    }
    message->taken = true;
    changed_.notify_all();
}

void NotifyWindow::Send(int code) {
    Message message{code};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&message);
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_.get(), &one, sizeof(one));
    changed_.notify_all();
    changed_.wait(lock, [&message] { return message.taken; });
}

void NotifyWindow::Post(int code) {
    auto message = std::make_unique<Message>(Message{code, false, true});
    std::lock_guard lock(mutex_);
    waiting_.push_back(message.get());
    message.release();
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_.get(), &one, sizeof(one));
}

void NotifyWindow::ThreadStarted() {
    std::lock_guard lock(mutex_);
    ++runningThreads_;
}

void NotifyWindow::ThreadFinished() {
    std::lock_guard lock(mutex_);
    --runningThreads_;
    changed_.notify_all();
}

void NotifyWindow::WaitForThreads(const std::function<void(int code)>& dropped) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !waiting_.empty() || runningThreads_ == 0; });
        if (waiting_.empty()) return;
        Message* message = waiting_.front();
        waiting_.pop_front();
        const int code = message->code;
        Release(message);
        lock.unlock();
        dropped(code);
        lock.lock();
    }
}

void NotifyWindow::TakeUp() {
    // Clear the wake-up before looking at the queue: a message queued after this read
    // writes the eventfd again.
    std::uint64_t count;
    [[maybe_unused]] const auto taken = read(wakeFd_.get(), &count, sizeof(count));
    for (;;) {
        int code;
        {
            std::lock_guard lock(mutex_);
            if (waiting_.empty()) return;
            Message* message = waiting_.front();
            waiting_.pop_front();
            code = message->code;
            // Release the sender at once; it does not wait for the handler.
            Release(message);
        }
        handler_(code);
    }
}

} // namespace varnek::link
