// The adapter's conversation with the driver layer and the event loop that serves it.
#include "sim/AdapterServer.h"

#include "sim/GarbageSource.h"
#include "sim/ReplyPacer.h"
#include "virtualbus/AdapterFolder.h"
#include "virtualbus/HostRecordReader.h"
#include "virtualbus/IdentityRecord.h"
#include "virtualbus/VirtualBusWire.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnek::simulator {

namespace {

namespace wire = varnek::virtualbus;

// Hello from the driver: the magic, then a query or an open request.
constexpr std::size_t helloSize = wire::helloSize;

using SteadyClock = std::chrono::steady_clock;

// What the module has sent but the host has not taken yet, beyond what the socket holds. Like
// a real adapter's receive buffer it is bounded: what does not fit is lost.
constexpr std::size_t maximumUnsent = 64 * 1024;
// How long accepting waits when the process has no descriptor left for a new connection.
constexpr auto acceptPause = std::chrono::milliseconds(100);

bool sendAll(int socket, const std::vector<std::uint8_t>& bytes) {
    return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(bytes.size());
}

bool standardInputIsAPipe() {
    struct stat status {};
    return ::fstat(STDIN_FILENO, &status) == 0 && S_ISFIFO(status.st_mode);
}

timespec timeoutUntil(SteadyClock::time_point when) {
    // Nanosecond precision: at 750000 baud a character takes under 15 microseconds.
    const auto wait =
        std::max(std::chrono::duration_cast<std::chrono::nanoseconds>(when - SteadyClock::now()),
                 std::chrono::nanoseconds::zero());
    return timespec{time_t(wait.count() / 1'000'000'000), long(wait.count() % 1'000'000'000)};
}

void keepEarliest(std::optional<SteadyClock::time_point>& earliest, SteadyClock::time_point candidate) {
    if (!earliest || candidate < *earliest) earliest = candidate;
}

} // namespace

struct AdapterServer::PendingConnection {
    FileDescriptor socket;
    SteadyClock::time_point deadline; // for the whole hello
    std::vector<std::uint8_t> hello;
};

struct AdapterServer::HostConnection {
    HostConnection(FileDescriptor connected, const std::vector<BusModule>& modules,
                   const AdapterServerSettings& settings, TraceWriter& trace,
                   ModuleSimulator::Clock::time_point now)
        : socket(std::move(connected)), session(modules, settings.bus, trace),
          garbage(settings.garbagePerSecond, now) {
        line.setPacing(settings.pacing);
    }

    FileDescriptor socket;
    wire::HostRecordReader reader;
    BusSession session;
    ReplyPacer line;
    GarbageSource garbage;
    std::vector<std::uint8_t> unsent;
    std::uint64_t charactersReceived = 0;
};

AdapterServer::AdapterServer(const AdapterServerSettings& settings, std::vector<BusModule> modules,
                             TraceWriter& trace, LineCapture* capture)
    : settings_(settings), modules_(std::move(modules)), trace_(trace), capture_(capture) {
    int descriptors[2];
    if (::pipe2(descriptors, O_NONBLOCK | O_CLOEXEC) == 0) {
        wakeReader_.reset(descriptors[0]);
        wakeWriter_.reset(descriptors[1]);
    }
}

AdapterServer::~AdapterServer() = default;

std::string AdapterServer::listen() {
    if (!wakeReader_.valid()) return "cannot create the wake-up pipe";
    if (settings_.identity.description.size() > wire::maximumDescription)
        return "the description is longer than 63 bytes";
    if (std::string error = wire::prepareAdapterFolder(settings_.directory.string()); !error.empty())
        return error;
    return socket_.listen(settings_.directory, settings_.identity.serialNumber);
}

void AdapterServer::requestStop() {
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWriter_.get(), &wake, 1);
}

AdapterServer::EndReason AdapterServer::run() {
    EndReason reason = EndReason::Stopped;
    standardInputOpen_ = standardInputIsAPipe();
    for (;;) {
        transmit();
        const auto now = SteadyClock::now();
        dropOverdueHellos(now);
        if (acceptPausedUntil_ && *acceptPausedUntil_ <= now) acceptPausedUntil_.reset();

        std::vector<pollfd> descriptors;
        descriptors.push_back({wakeReader_.get(), POLLIN, 0});
        descriptors.push_back({acceptPausedUntil_ ? -1 : socket_.descriptor(), POLLIN, 0});
        const bool watchInput = settings_.watchStandardInput && standardInputOpen_;
        descriptors.push_back({watchInput ? STDIN_FILENO : -1, POLLIN, 0});
        short hostEvents = POLLIN;
        if (host_ && !host_->unsent.empty()) hostEvents |= POLLOUT;
        descriptors.push_back({host_ ? host_->socket.get() : -1, hostEvents, 0});
        for (const PendingConnection& connection : pending_)
            descriptors.push_back({connection.socket.get(), POLLIN, 0});

        const std::optional<timespec> timeout = nextWakeUp();
        if (::ppoll(descriptors.data(), descriptors.size(), timeout ? &*timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (descriptors[0].revents != 0) break;
        if (descriptors[2].revents & POLLNVAL) {
            standardInputOpen_ = false;
        } else if (descriptors[2].revents != 0) {
            char buffer[256];
            const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) {
                reason = EndReason::EndOfInput;
                break;
            }
        }
        if (descriptors[3].revents != 0 && serveHost()) {
            reason = EndReason::Unplugged;
            break;
        }
        // Serve the hellos that were waiting before new connections join the list.
        std::vector<PendingConnection> stillPending;
        for (std::size_t index = 0; index < pending_.size(); ++index) {
            const bool ready = descriptors[4 + index].revents != 0;
            if (!ready || serveHello(pending_[index])) stillPending.push_back(std::move(pending_[index]));
        }
        // A descriptor came free: a connection waiting to be accepted may have it.
        if (stillPending.size() != pending_.size()) acceptPausedUntil_.reset();
        pending_ = std::move(stillPending);
        if (descriptors[1].revents != 0) acceptConnections();
        if (host_ && settings_.unplugAfterCharacters &&
            host_->charactersReceived >= *settings_.unplugAfterCharacters) {
            reason = EndReason::Unplugged;
            break;
        }
    }
    closeHost();
    pending_.clear();
    socket_.remove();
    return reason;
}

void AdapterServer::acceptConnections() {
    for (;;) {
        FileDescriptor connection(
            ::accept4(socket_.descriptor(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!connection.valid()) {
            // Out of descriptors or memory: the waiting connections stay queued until some
            // connection ends or an idle one's hello runs out of time.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptPausedUntil_ = SteadyClock::now() + acceptPause;
            return;
        }
        // Only connections from our own user may use the adapter, as only they may use a real one.
        if (wire::peerIsOurUser(connection.get()))
            pending_.push_back({std::move(connection), SteadyClock::now() + settings_.helloTimeout, {}});
    }
}

void AdapterServer::dropOverdueHellos(SteadyClock::time_point now) {
    const auto before = pending_.size();
    std::erase_if(pending_,
                  [now](const PendingConnection& connection) { return connection.deadline <= now; });
    // A descriptor came free: a connection waiting to be accepted may have it.
    if (pending_.size() != before) acceptPausedUntil_.reset();
}

bool AdapterServer::serveHello(PendingConnection& connection) {
    // Read no further than the hello: whatever follows an accepted open belongs to the host stream.
    std::uint8_t buffer[helloSize];
    const ssize_t count = ::recv(connection.socket.get(), buffer, helloSize - connection.hello.size(), 0);
    if (count < 0) return errno == EAGAIN || errno == EINTR;
    if (count == 0) return false;
    connection.hello.insert(connection.hello.end(), buffer, buffer + count);
    if (connection.hello.size() < helloSize) return true;
    if (!std::equal(std::begin(wire::helloMagic), std::end(wire::helloMagic), connection.hello.begin()))
        return false;

    const char request = char(connection.hello[helloSize - 1]);
    if (request == wire::queryRequest) {
        const AdapterIdentity& identity = settings_.identity;
        sendAll(connection.socket.get(), wire::encodeIdentity(identity.description, identity.serialNumber));
    } else if (request == wire::openRequest) {
        // Like a real adapter opened without sharing, the adapter serves one program at a time.
        if (host_) {
            sendAll(connection.socket.get(), {std::uint8_t(wire::busyAnswer)});
        } else if (sendAll(connection.socket.get(), {std::uint8_t(wire::acceptedAnswer)})) {
            openFor(std::move(connection.socket));
        }
    }
    return false;
}

void AdapterServer::openFor(FileDescriptor socket) {
    host_ = std::make_unique<HostConnection>(std::move(socket), modules_, settings_, trace_,
                                             ModuleSimulator::Clock::now());
}

bool AdapterServer::serveHost() {
    std::uint8_t buffer[4096];
    const ssize_t count = ::recv(host_->socket.get(), buffer, sizeof buffer, 0);
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    std::vector<HostRecord> records;
    if (count <= 0 || !host_->reader.feed({buffer, std::size_t(count)}, records)) {
        // The host closed the adapter, or broke the protocol: the adapter is free again.
        closeHost();
        return false;
    }
    const auto now = ModuleSimulator::Clock::now();
    for (const HostRecord& record : records) {
        if (record.kind == HostRecord::Kind::Line) host_->line.setBaud(record.line.baud);
        if (capture_ != nullptr) {
            if (record.kind == HostRecord::Kind::Line) capture_->lineSettings(record.line);
            if (record.kind == HostRecord::Kind::Character) capture_->hostCharacter(record.character, now);
        }
        const std::vector<std::uint8_t> reply = host_->session.receive(record, now);
        // A reply delayed by the settings leaves the module, and reaches the capture, that much later.
        const auto startAt = reply.empty() ? now : now + settings_.replyDelay;
        const std::size_t lost = host_->line.enqueue(reply, startAt);
        capture(reply, lost, startAt);
        if (lost > 0) trace_.lost(lost);
        if (record.kind != HostRecord::Kind::Character) continue;
        ++host_->charactersReceived;
        // A pulled plug loses everything after the character that came last.
        if (settings_.unplugAfterCharacters && host_->charactersReceived >= *settings_.unplugAfterCharacters)
            return true;
    }
    return false;
}

void AdapterServer::transmit() {
    if (!host_) return;
    const auto now = ModuleSimulator::Clock::now();
    const std::vector<std::uint8_t> garbage = host_->garbage.takeDue(now);
    const std::size_t lost = host_->line.enqueue(garbage, now);
    capture(garbage, lost, now);
    if (lost > 0) trace_.lost(lost);
    const std::vector<std::uint8_t> due = host_->line.takeDue(now);
    for (const std::uint8_t byte : due)
        trace_.moduleCharacter(byte);
    // The host has not taken what came before: what does not fit is lost.
    const std::size_t kept =
        std::min(due.size(), maximumUnsent - std::min(maximumUnsent, host_->unsent.size()));
    host_->unsent.insert(host_->unsent.end(), due.begin(), due.begin() + std::ptrdiff_t(kept));
    if (kept < due.size()) trace_.lost(due.size() - kept);
    if (host_->unsent.empty()) return;
    const ssize_t sent =
        ::send(host_->socket.get(), host_->unsent.data(), host_->unsent.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
        host_->unsent.erase(host_->unsent.begin(), host_->unsent.begin() + sent);
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        closeHost();
    }
}

void AdapterServer::capture(const std::vector<std::uint8_t>& queued, std::size_t lost,
                            ModuleSimulator::Clock::time_point now) {
    // What did not fit the module's transmit buffer (the last bytes) never reaches the line.
    if (capture_ != nullptr && queued.size() > lost)
        capture_->moduleCharacters(std::span(queued).first(queued.size() - lost), now);
}

void AdapterServer::closeHost() {
    host_.reset();
}

std::optional<timespec> AdapterServer::nextWakeUp() const {
    std::optional<SteadyClock::time_point> earliest;
    if (host_) {
        if (const auto due = host_->line.nextDueAt()) keepEarliest(earliest, *due);
        if (const auto due = host_->garbage.nextDueAt()) keepEarliest(earliest, *due);
    }
    for (const PendingConnection& connection : pending_)
        keepEarliest(earliest, connection.deadline);
    if (acceptPausedUntil_) keepEarliest(earliest, *acceptPausedUntil_);
    if (!earliest) return std::nullopt;
    return timeoutUntil(*earliest);
}
} // namespace varnek::simulator
