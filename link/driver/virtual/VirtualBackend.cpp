// The virtual adapter backend: listing by query connections, each asked for its identity, and
// opening by serial number with the open handshake; the open adapter is VirtualAdapter.h's.
#include "link/driver/virtual/VirtualBackend.h"

#include "link/driver/DriverLog.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "link/driver/virtual/AdapterDirectory.h"
#include "link/driver/virtual/VirtualAdapter.h"
#include "virtualbus/IdentityRecord.h"
#include "virtualbus/VirtualBusWire.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace varnek::driver {
namespace {

using Clock = std::chrono::steady_clock;

namespace wire = varnek::virtualbus;
using varnek::virtualbus::FileDescriptor;

constexpr auto Hello(char request) {
    std::array<char, wire::helloSize> hello{};
    std::copy(std::begin(wire::helloMagic), std::end(wire::helloMagic), hello.begin());
    hello.back() = request;
    return hello;
}
constexpr auto helloQuery = Hello(wire::queryRequest);
constexpr auto helloOpen = Hello(wire::openRequest);
// One listing asks every socket at once and waits this long, all told, for the answers: the
// user-interface thread lists once a second, and a far end that does not answer by then is
// only asked again at the next listing.
constexpr auto listTime = std::chrono::milliseconds(200);
constexpr auto openTime = std::chrono::milliseconds(1000);

bool WaitFor(int socketFd, short events, Clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{socketFd, events, 0};
        const int ready = poll(&entry, 1, static_cast<int>(left));
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
    }
}

bool SendAll(int socketFd, const void* data, std::size_t size, Clock::time_point deadline) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(socketFd, bytes, size, MSG_NOSIGNAL);
        if (sent > 0) {
            bytes += sent;
            size -= static_cast<std::size_t>(sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(socketFd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ReceiveExactly(int socketFd, void* data, std::size_t size, Clock::time_point deadline) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t received = recv(socketFd, bytes, size, 0);
        if (received > 0) {
            bytes += received;
            size -= static_cast<std::size_t>(received);
        } else if (received < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(socketFd, POLLIN, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// One adapter asked for its identity during a listing: the hello, then the identity answer.
struct Question {
    std::string path;
    FileDescriptor socket;
    std::size_t helloSent = 0;
    std::string answer;
    bool finished = false;
    std::optional<ListedAdapter> adapter;
};

// Reads the answer as far as it has come; finishes the question when it is whole or wrong.
void Understand(Question& question) {
    using State = wire::IdentityReading::State;
    wire::IdentityReading reading = wire::readIdentity(question.answer);
    if (reading.state == State::Incomplete) return;
    question.finished = true;
    if (reading.state == State::Complete)
        question.adapter =
            ListedAdapter{std::move(reading.identity.description), std::move(reading.identity.serialNumber)};
}

// Sends the rest of the hello, or reads what has come of the answer; never waits.
void Advance(Question& question) {
    if (question.helloSent < helloQuery.size()) {
        const ssize_t sent = send(question.socket.get(), helloQuery.data() + question.helloSent,
                                  helloQuery.size() - question.helloSent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            question.helloSent += static_cast<std::size_t>(sent);
        } else if (sent == 0 || (errno != EAGAIN && errno != EINTR)) {
            question.finished = true;
        }
        return;
    }
    char chunk[wire::maximumIdentitySize];
    const ssize_t received =
        recv(question.socket.get(), chunk, wire::maximumIdentitySize - question.answer.size(), MSG_DONTWAIT);
    if (received > 0) {
        question.answer.append(chunk, static_cast<std::size_t>(received));
        Understand(question);
        if (question.answer.size() >= wire::maximumIdentitySize) question.finished = true;
    } else if (received == 0 || (errno != EAGAIN && errno != EINTR)) {
        question.finished = true;
    }
}

// Asks every adapter socket at once and collects the answers that come within listTime, in
// the order of the socket names.
std::vector<ListedSocket> ListSockets() {
    std::vector<Question> questions;
    for (const auto& path : AdapterSocketPaths()) {
        FileDescriptor socket = ConnectToAdapter(path);
        if (!socket.valid()) continue;
        Question& question = questions.emplace_back();
        question.path = path;
        question.socket = std::move(socket);
    }
    const auto deadline = Clock::now() + listTime;
    std::vector<pollfd> entries;
    std::vector<Question*> waiting;
    for (;;) {
        entries.clear();
        waiting.clear();
        for (auto& question : questions) {
            if (question.finished) continue;
            const bool sending = question.helloSent < helloQuery.size();
            entries.push_back({question.socket.get(), static_cast<short>(sending ? POLLOUT : POLLIN), 0});
            waiting.push_back(&question);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (entries.empty() || left <= 0) break;
        const int ready = poll(entries.data(), entries.size(), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (std::size_t i = 0; ready > 0 && i < entries.size(); ++i) {
            if (entries[i].revents != 0) Advance(*waiting[i]);
        }
    }
    std::vector<ListedSocket> listed;
    for (auto& question : questions) {
        question.socket.reset();
        if (question.adapter) listed.push_back({std::move(*question.adapter), std::move(question.path)});
    }
    return listed;
}

} // namespace

std::vector<ListedAdapter> VirtualBackend::List() {
    std::vector<ListedAdapter> adapters;
    std::lock_guard lock(mutex_);
    listed_.clear();
    for (auto& listed : ListSockets()) {
        // Listed to be seen, as the USB backend lists an FTDI device that is not one of ours.
        listed.adapter.foreign = listed.adapter.description != ourProduct;
        adapters.push_back(listed.adapter);
        listed_.push_back(std::move(listed));
    }
    return adapters;
}

std::unique_ptr<OpenAdapter> VirtualBackend::Open(const std::string& serial) {
    // The path comes from the last listing, never from the serial number given; the open does
    // not list again, so silent sockets cost a scan their wait only once.
    std::string path;
    {
        std::lock_guard lock(mutex_);
        for (const auto& listed : listed_) {
            if (listed.adapter.serial == serial) {
                path = listed.path;
                break;
            }
        }
    }
    if (path.empty()) {
        qCDebug(lcDriver) << "virtual: no adapter with the serial number" << serial.c_str()
                          << "in the last listing";
        return nullptr;
    }
    FileDescriptor socket = ConnectToAdapter(path);
    if (!socket.valid()) {
        qCDebug(lcDriver) << "virtual: passed over" << serial.c_str() << "(its socket" << path.c_str()
                          << "no longer answers)";
        NoteOpenRefusal("its socket " + path + " no longer answers");
        return nullptr;
    }
    const auto deadline = Clock::now() + openTime;
    char answer = 0;
    if (!SendAll(socket.get(), helloOpen.data(), helloOpen.size(), deadline) ||
        !ReceiveExactly(socket.get(), &answer, 1, deadline) || answer != wire::acceptedAnswer) {
        const bool busy = answer == wire::busyAnswer;
        qCDebug(lcDriver) << "virtual: passed over" << serial.c_str()
                          << (busy ? "(busy: another program has it open)"
                                   : "(its far end did not accept the open)");
        NoteOpenRefusal(busy ? "busy: another program has it open" : "its far end did not accept the open");
        return nullptr;
    }
    FileDescriptor wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.valid()) {
        qCDebug(lcDriver) << "virtual: passed over" << serial.c_str()
                          << "(no eventfd:" << std::strerror(errno) << ")";
        NoteOpenRefusal(std::string("no eventfd: ") + std::strerror(errno));
        return nullptr;
    }
    return openVirtualAdapter(std::move(socket), std::move(wake));
}

} // namespace varnek::driver
