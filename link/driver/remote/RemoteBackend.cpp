// The remote adapter backend: the hosts' listings, the HOST:SERIAL names, and the open over a
// second ssh answered accepted, busy or refused by the bench.
#include "link/driver/remote/RemoteBackend.h"

#include "link/driver/DriverLog.h"
#include "link/driver/remote/BridgeProcess.h"
#include "link/driver/remote/HostListing.h"
#include "link/driver/remote/RemoteAdapter.h"
#include "link/driver/remote/RemoteHosts.h"
#include "link/driver/usb/UsbSerialDevices.h"
#include "virtualbus/BridgeAnswers.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace varnek::driver {
namespace {

using Clock = std::chrono::steady_clock;
namespace wire = varnek::virtualbus;

// An open answers within this: ssh rides on the listing's shared connection, so the bench's
// answer needs no new handshake. The window's scan waits for it.
constexpr auto openTime = std::chrono::seconds(3);

Access accessOf(char access) {
    switch (access) {
    case wire::accessBusy:
        return Access::Busy;
    case wire::accessNoPermission:
        return Access::NoPermission;
    default:
        return Access::Free;
    }
}

ListedAdapter listed(const std::string& host, const wire::BridgeAdapter& adapter) {
    ListedAdapter result{adapter.description, host + remoteSerialSeparator + adapter.serialNumber};
    result.access = accessOf(adapter.access);
    result.route = "ssh " + host;
    result.holder = adapter.holder;
    // Listed to be seen, as the other backends list a device that is not one of ours.
    result.foreign = adapter.description != ourProduct;
    return result;
}

std::string busyReason(const std::string& host, const std::string& holder) {
    return "busy on " + host + (holder.empty() ? std::string() : ": " + holder + " has it open");
}

// Sends all of the bytes, or reads exactly `size` bytes, before the deadline.
bool exchange(int socket, bool sending, std::uint8_t* bytes, std::size_t size, Clock::time_point deadline) {
    while (size > 0) {
        const ssize_t count = sending ? ::send(socket, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT)
                                      : ::recv(socket, bytes, size, MSG_DONTWAIT);
        if (count > 0) {
            bytes += count;
            size -= std::size_t(count);
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EINTR)) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd entry{socket, short(sending ? POLLOUT : POLLIN), 0};
        ::poll(&entry, 1, int(left));
    }
    return true;
}

} // namespace

bool splitRemoteSerial(const std::string& serial, std::string& host, std::string& benchSerial) {
    // The bench's serial number holds no separator; a host ([user@]name) may (an IPv6 address).
    const std::size_t separator = serial.rfind(remoteSerialSeparator);
    if (separator == std::string::npos || separator == 0) return false;
    host = serial.substr(0, separator);
    benchSerial = serial.substr(separator + 1);
    return true;
}

RemoteBackend::RemoteBackend() = default;

RemoteBackend::~RemoteBackend() {
    std::vector<std::shared_ptr<HostListing>> listings;
    {
        std::lock_guard lock(mutex_);
        listings.swap(listings_);
    }
}

std::vector<std::shared_ptr<HostListing>> RemoteBackend::Listings() {
    std::lock_guard lock(mutex_);
    return listings_;
}

void RemoteBackend::SetHosts(const std::vector<std::string>& hosts) {
    std::vector<std::shared_ptr<HostListing>> kept;
    std::vector<std::shared_ptr<HostListing>> dropped;
    std::vector<HostReport> refused;
    {
        std::lock_guard lock(mutex_);
        for (const std::string& host : hosts) {
            // A name that would pass itself off as an option of ssh is never handed to it.
            if (std::string refusal = hostRefusal(host); !refusal.empty()) {
                refused.push_back({host, std::move(refusal)});
                continue;
            }
            const bool named = std::any_of(kept.begin(), kept.end(),
                                           [&](const auto& listing) { return listing->Host() == host; });
            if (named) continue;
            auto existing = std::find_if(listings_.begin(), listings_.end(), [&](const auto& listing) {
                return listing && listing->Host() == host;
            });
            if (existing != listings_.end()) {
                kept.push_back(std::move(*existing));
                continue;
            }
            kept.push_back(std::make_shared<HostListing>(
                host, [this](const std::string& changedHost, const std::string& problem) {
                    Report({changedHost, problem});
                }));
        }
        for (auto& listing : listings_)
            if (listing) dropped.push_back(std::move(listing));
        listings_ = std::move(kept);
        refused_ = refused;
    }
    // Ended outside the lock: a listing's thread may be reporting, which takes the lock.
    dropped.clear();
    for (const HostReport& report : refused)
        Report(report);
}

std::vector<std::string> RemoteBackend::Hosts() {
    std::vector<std::string> hosts;
    for (const auto& listing : Listings())
        hosts.push_back(listing->Host());
    return hosts;
}

void RemoteBackend::WaitForHosts(Clock::time_point deadline) {
    for (const auto& listing : Listings())
        listing->WaitUntilTried(deadline);
}

std::vector<HostReport> RemoteBackend::Problems() {
    std::vector<HostReport> problems;
    {
        std::lock_guard lock(mutex_);
        problems = refused_;
    }
    for (const auto& listing : Listings()) {
        if (!listing->Tried()) {
            problems.push_back({listing->Host(), "no answer yet"});
        } else if (std::string problem = listing->Problem(); !problem.empty()) {
            problems.push_back({listing->Host(), std::move(problem)});
        }
    }
    return problems;
}

RemoteBackend::HostReporter RemoteBackend::SetHostReporter(HostReporter reporter) {
    std::lock_guard lock(mutex_);
    return std::exchange(reporter_, std::move(reporter));
}

void RemoteBackend::Report(const HostReport& report) {
    HostReporter reporter;
    {
        std::lock_guard lock(mutex_);
        reporter = reporter_;
    }
    if (reporter) reporter(report);
}

std::vector<ListedAdapter> RemoteBackend::List() {
    std::vector<ListedAdapter> adapters;
    for (const auto& listing : Listings()) {
        for (const wire::BridgeAdapter& adapter : listing->Adapters()) {
            ListedAdapter remote = listed(listing->Host(), adapter);
            // The device list carries at most 63 characters of a serial number: a longer name
            // would be shown cut and could never be opened by it.
            if (remote.serial.size() >= FT_LIST_TEXT_SIZE) {
                qCDebug(lcDriver) << "remote: passed over" << remote.serial.c_str()
                                  << "(host and serial number together are longer than 63 characters)";
                continue;
            }
            adapters.push_back(std::move(remote));
        }
    }
    return adapters;
}

std::vector<ListedAdapter> RemoteBackend::Inspect() {
    return List();
}

Access RemoteBackend::Probe(const std::string& serial) {
    for (const ListedAdapter& adapter : List())
        if (adapter.serial == serial) return adapter.access;
    return Access::Gone;
}

std::unique_ptr<OpenAdapter> RemoteBackend::Open(const std::string& serial) {
    std::string host;
    std::string benchSerial;
    if (!splitRemoteSerial(serial, host, benchSerial)) return nullptr;
    // Only an adapter of a host's latest list is opened: neither the host nor the serial number
    // comes from the caller's text alone.
    std::shared_ptr<HostListing> listing;
    for (const auto& candidate : Listings())
        if (candidate->Host() == host) listing = candidate;
    const auto isWanted = [&](const wire::BridgeAdapter& adapter) {
        return adapter.serialNumber == benchSerial;
    };
    const auto benchAdapters = listing ? listing->Adapters() : std::vector<wire::BridgeAdapter>();
    const auto wanted = std::find_if(benchAdapters.begin(), benchAdapters.end(), isWanted);
    if (wanted == benchAdapters.end()) {
        qCDebug(lcDriver) << "remote: no adapter" << serial.c_str() << "in the last listing";
        return nullptr;
    }
    // The window's scan tries every second: an adapter the bench lists as held costs no ssh.
    if (wanted->access == wire::accessBusy) {
        NoteOpenRefusal(busyReason(host, wanted->holder));
        return nullptr;
    }
    auto process = std::make_unique<BridgeProcess>(bridgeCommand(host));
    const auto refuse = [&](const std::string& reason) -> std::unique_ptr<OpenAdapter> {
        process->Close(std::chrono::milliseconds(100));
        std::string said = process->FirstErrorLine();
        const std::string full =
            said.empty() || reason.rfind("busy", 0) == 0 || reason.rfind("refused", 0) == 0
                ? reason
                : reason + " (" + said + ")";
        qCDebug(lcDriver) << "remote: passed over" << serial.c_str() << "(" << full.c_str() << ")";
        NoteOpenRefusal(full);
        return nullptr;
    };
    if (!process->Started()) return refuse("ssh could not be started");
    const auto deadline = Clock::now() + openTime;
    std::vector<std::uint8_t> request(std::begin(wire::bridgeMagic), std::end(wire::bridgeMagic));
    const std::vector<std::uint8_t> open = wire::encodeOpenRequest(benchSerial);
    request.insert(request.end(), open.begin(), open.end());
    if (!exchange(process->Conversation(), true, request.data(), request.size(), deadline))
        return refuse("the bench did not take the open");
    // The answer byte, then for busy and refused a length byte and the text: read exactly, so
    // that nothing of the adapter's own bytes after an acceptance is taken here.
    std::uint8_t answer[wire::maximumOpenAnswerSize];
    std::size_t have = 1;
    if (!exchange(process->Conversation(), false, answer, 1, deadline))
        return refuse("the bench did not answer the open within 3 s");
    if (answer[0] != wire::acceptedAnswer) {
        if (!exchange(process->Conversation(), false, answer + 1, 1, deadline))
            return refuse("the bench's answer to the open was cut short");
        if (answer[1] > wire::maximumBridgeText)
            return refuse("the bench answered the open with something else");
        if (!exchange(process->Conversation(), false, answer + 2, answer[1], deadline))
            return refuse("the bench's answer to the open was cut short");
        have = 2 + answer[1];
    }
    const wire::OpenAnswerReading reading =
        wire::readOpenAnswer(std::string_view(reinterpret_cast<const char*>(answer), have));
    if (reading.state != wire::OpenAnswerReading::State::Complete)
        return refuse("the bench answered the open with something else");
    if (reading.answer == wire::busyAnswer) return refuse(busyReason(host, reading.text));
    if (reading.answer == wire::refusedAnswer)
        return refuse("refused by " + host + (reading.text.empty() ? std::string() : ": " + reading.text));
    return openRemoteAdapter(std::move(process));
}

} // namespace varnek::driver
