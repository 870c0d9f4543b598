// The list of one bench's adapters, kept fresh in the background: a thread of its own holds one
// long-lived ssh to the bench's bridge and asks it for the list every few seconds, so that a
// scan takes the latest list at once and never waits on the network. A host that cannot be
// reached is tried again at most every 10 seconds.
#pragma once

#include "virtualbus/BridgeAnswers.h"
#include "virtualbus/FileDescriptor.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varnek::driver {

class BridgeProcess;

// How often an answering bench is asked for its list, and how soon a failed one is tried again.
inline constexpr std::chrono::seconds listInterval{3};
inline constexpr std::chrono::seconds retryInterval{10};

class HostListing {
public:
    // changed is called on the listing's thread, with no lock held, whenever the host's problem
    // changes (empty: it answers again).
    HostListing(std::string host,
                std::function<void(const std::string& host, const std::string& problem)> changed);
    ~HostListing();
    HostListing(const HostListing&) = delete;
    HostListing& operator=(const HostListing&) = delete;

    const std::string& Host() const { return host_; }
    // The adapters of the last answer; none while the host cannot be reached.
    std::vector<virtualbus::BridgeAdapter> Adapters();
    // Why the host could not be reached at the last try: ssh's first error line where it wrote
    // one; empty while it answers.
    std::string Problem();
    // Whether the first try has ended, with a list or with a problem.
    bool Tried();
    // Waits until the first try has ended or the deadline has passed.
    void WaitUntilTried(std::chrono::steady_clock::time_point deadline);

private:
    void Run();
    // One connection: asks for the list until the bench stops answering; returns the problem.
    std::string Converse(BridgeProcess& process);
    // Waits until the conversation is readable (true), or it ends, the deadline passes or the
    // listing stops (false); ssh's standard error is read meanwhile.
    bool WaitReadable(BridgeProcess& process, std::chrono::steady_clock::time_point deadline);
    // Sleeps until the deadline or until the listing stops; false when it stops.
    bool Pause(std::chrono::steady_clock::time_point deadline);
    void Publish(std::vector<virtualbus::BridgeAdapter> adapters, std::string problem);

    const std::string host_;
    const std::function<void(const std::string&, const std::string&)> changed_;
    virtualbus::FileDescriptor wake_;   // eventfd: ends the thread's waits when the listing stops
    std::atomic<bool> stopping_{false}; // written by the destructor, read by the thread

    std::mutex mutex_; // guards everything below
    std::condition_variable triedChanged_;
    std::vector<virtualbus::BridgeAdapter> adapters_;
    std::string problem_;
    bool tried_ = false;

    std::thread thread_; // last, so that it starts when everything it uses exists
};

} // namespace varnek::driver
