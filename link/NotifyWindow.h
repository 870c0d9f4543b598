// The hidden notification window of the link: the receive and transmit threads send it a
// code and wait until the user-interface thread has taken the message up, as a synchronous
// window message does; the user-interface thread itself may post a code without waiting.
// The wake-up travels through an eventfd watched by a QSocketNotifier, so the user-interface
// thread takes messages up whenever it processes events, nested message loops included; the
// hand-over itself uses standard-library primitives only.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class QSocketNotifier;

namespace varnek::link {

// The notification message's codes.
inline constexpr int linkNotifyData = 1;
inline constexpr int linkNotifyLost = 2;

class NotifyWindow final : public QObject {
public:
    // The handler runs on the user-interface thread for each message, after its sender is released.
    explicit NotifyWindow(std::function<void(int code)> handler, QObject* parent = nullptr);
    ~NotifyWindow() override;

    // Any thread but the user-interface thread: queues the code and waits until it is taken up.
    void Send(int code);
    // User-interface thread: queues the code without waiting; it is taken up as a sent one is,
    // by the next processing of events.
    void Post(int code);

    // Link threads: counts the threads that are running, so a close can wait for them.
    void ThreadStarted();
    void ThreadFinished();

    // User-interface thread: waits until every started thread has finished, releasing each
    // sender that waits meanwhile without handling its message; `dropped` sees the codes.
    void WaitForThreads(const std::function<void(int code)>& dropped);

    // User-interface thread: takes up every waiting message (what the event loop does).
    void TakeUp();

private:
    struct Message {
        int code;
        bool taken = false;
        bool posted = false; // owned by the queue: nobody waits for it
    };
    // With the mutex held: a sent message's sender goes on, a posted one is freed.
    void Release(Message* message);

    std::function<void(int)> handler_;
    virtualbus::FileDescriptor wakeFd_; // closed after the notifier watching it is gone
    QSocketNotifier* notifier_ = nullptr;

    std::mutex mutex_; // guards the fields below
    std::condition_variable changed_;
    std::deque<Message*> waiting_;
    int runningThreads_ = 0;
};

} // namespace varnek::link
