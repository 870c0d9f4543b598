// One bench's list kept fresh by its own thread over one ssh to the bench's bridge.
#include "link/driver/remote/HostListing.h"

#include "link/driver/DriverLog.h"
#include "link/driver/remote/BridgeProcess.h"
#include "link/driver/remote/RemoteHosts.h"

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

namespace varnek::driver {
namespace {

using Clock = std::chrono::steady_clock;
namespace wire = varnek::virtualbus;

// The first answer waits for ssh to reach the host and the bridge to list its adapters; later
// ones for the listing alone.
constexpr auto firstAnswerTime = std::chrono::seconds(sshConnectTimeoutSeconds + 5);
constexpr auto answerTime = std::chrono::seconds(5);
// Converse returns this text and Run compares with it to decide whether ssh's own words replace
// the problem.
const std::string notAList = "the bridge answered with something that is not a list";

// The socket is non-blocking, so a send may take part of the bytes or none; a full buffer is
// waited on for up to a second at a time. MSG_NOSIGNAL turns a closed peer into an error return
// instead of a SIGPIPE that could end the program.
bool sendAll(int socket, const std::vector<std::uint8_t>& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += std::size_t(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else if (count < 0 && errno == EAGAIN) {
            pollfd entry{socket, POLLOUT, 0};
            if (::poll(&entry, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

// The thread starts here, so changed may be called before the constructor has returned.
HostListing::HostListing(std::string host,
                         std::function<void(const std::string&, const std::string&)> changed)
    : host_(std::move(host)), changed_(std::move(changed)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { Run(); }) {}

// The eventfd is never read back, so once written it ends the present wait and later ones at once.
// The join still waits for a send in progress and for ssh to be closed, and for a running changed
// callback, which therefore must not wait for this destructor.
HostListing::~HostListing() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.get(), &one, sizeof(one));
    thread_.join();
}

std::vector<wire::BridgeAdapter> HostListing::Adapters() {
    std::lock_guard lock(mutex_);
    return adapters_;
}

std::string HostListing::Problem() {
    std::lock_guard lock(mutex_);
    return problem_;
}

bool HostListing::Tried() {
    std::lock_guard lock(mutex_);
    return tried_;
}

// Returns at once if a try has already ended. A timeout is not reported; Tried() tells the two
// apart.
void HostListing::WaitUntilTried(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    triedChanged_.wait_until(lock, deadline, [this] { return tried_; });
}

// Takes the outcome of a try: a list with an empty problem, or no adapters with a reason. For
// example, a first success is silent, a following "timed out" is told, the same text again is not,
// and the next success is told with an empty problem.
void HostListing::Publish(std::vector<wire::BridgeAdapter> adapters, std::string problem) {
    bool changed;
    {
        std::lock_guard lock(mutex_);
        adapters_ = std::move(adapters);
        // Said once per change: the first try is told only when it fails.
        changed = tried_ ? problem != problem_ : !problem.empty();
        problem_ = problem;
        tried_ = true;
    }
    // The lock is released by now, so woken waiters can take it and the callback can call
    // Adapters() or Problem() without a deadlock.
    triedChanged_.notify_all();
    if (changed) {
        qCDebug(lcDriver) << "remote:" << host_.c_str()
                          << (problem.empty() ? "answers" : ("cannot be reached: " + problem).c_str());
        if (changed_) changed_(host_, problem);
    }
}

// Time left is worked out anew each round because a signal can end poll early. A deadline already
// past returns true without sleeping, unless the listing is stopping.
bool HostListing::Pause(Clock::time_point deadline) {
    while (!stopping_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return true;
        pollfd entry{wake_.get(), POLLIN, 0};
        ::poll(&entry, 1, int(left));
    }
    return false;
}

bool HostListing::WaitReadable(BridgeProcess& process, Clock::time_point deadline) {
    while (!stopping_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entries[3] = {
            {process.Conversation(), POLLIN, 0}, {wake_.get(), POLLIN, 0}, {process.Errors(), POLLIN, 0}};
        // A closed error pipe is left out, and its revents keeps the initial 0.
        const int ready = ::poll(entries, process.Errors() >= 0 ? 3 : 2, int(left));
        if (ready < 0 && errno != EINTR) return false;
        // A hang-up counts too: ReadErrors then closes the pipe, which would otherwise wake each
        // poll at once.
        if (entries[2].revents != 0) process.ReadErrors();
        // An ended conversation also counts as readable, so that the caller's recv finds out about
        // it.
        if (entries[0].revents != 0) return true;
    }
    return false;
}

// The magic goes out once per connection, then one query per round. It returns an empty text only
// when the listing stops.
std::string HostListing::Converse(BridgeProcess& process) {
    const std::vector<std::uint8_t> magic(std::begin(wire::bridgeMagic), std::end(wire::bridgeMagic));
    const std::vector<std::uint8_t> query{std::uint8_t(wire::queryRequest)};
    if (!sendAll(process.Conversation(), magic)) return "the bridge did not take the request";
    auto answerLimit = firstAnswerTime;
    std::string answer;
    for (;;) {
        if (!sendAll(process.Conversation(), query)) return "the bridge did not take the request";
        // Set once per query, so an answer trickling in does not extend its time.
        const auto deadline = Clock::now() + answerLimit;
        wire::ListReading reading;
        while (reading.state == wire::ListReading::State::Incomplete) {
            if (!WaitReadable(process, deadline))
                return stopping_ ? std::string()
                                 : "no answer within " +
                                       std::to_string(std::chrono::seconds(answerLimit).count()) + " s";
            char chunk[4096];
            const ssize_t got = ::recv(process.Conversation(), chunk, sizeof(chunk), MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (got <= 0) return "the connection ended";
            answer.append(chunk, std::size_t(got));
            // The whole text gathered so far is parsed again after each piece, since an answer may
            // arrive split anywhere.
            reading = wire::readListAnswer(answer);
            // A list answer has a greatest size: more without a whole answer is something else.
            if (reading.state == wire::ListReading::State::Incomplete &&
                answer.size() >= wire::maximumListAnswerSize)
                reading.state = wire::ListReading::State::Malformed;
        }
        if (reading.state == wire::ListReading::State::Malformed) return notAList;
        // Each request is answered before the next: bytes beyond the answer were not asked for.
        if (reading.size != answer.size()) return "the bridge sent more than the list";
        answer.clear();
        Publish(std::move(reading.adapters), {});
        answerLimit = answerTime;
        // The interval counts from the publishing, so the time an answer takes adds to the 3
        // seconds.
        if (!Pause(Clock::now() + listInterval)) return {};
    }
}

void HostListing::Run() {
    while (!stopping_) {
        // Taken before ssh starts, so retries are spaced from start to start: a try that fails
        // after 4 seconds leaves a pause of 6, one that took 12 leaves none.
        const auto tried = Clock::now();
        std::string problem;
        {
            // The block ends the process before the pause, so no ssh stays around between tries.
            BridgeProcess process(bridgeCommand(host_));
            if (process.Started()) problem = Converse(process);
            // Closing comes before FirstErrorLine, so that what ssh wrote just before its end is
            // included.
            process.Close(std::chrono::milliseconds(200));
            if (stopping_) return;
            // ssh's own words say best why (no key, an unknown host key, no varnek on the bench),
            // unless it was reached and its bridge misbehaved.
            if (const std::string sshSaid = process.FirstErrorLine(); !sshSaid.empty() && problem != notAList)
                problem = sshSaid;
        }
        // An empty problem would be published as an answering host, so a failure must have some
        // text.
        if (problem.empty()) problem = "the connection ended";
        // The empty list drops the adapters of the last answer, so a scan does not offer those of
        // a host that is gone.
        Publish({}, problem);
        if (!Pause(tried + retryInterval)) return;
    }
}

} // namespace varnek::driver
