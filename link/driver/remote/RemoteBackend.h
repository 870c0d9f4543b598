// The remote adapter backend: adapters on bench machines reached through ssh and the bench's
// `varnek bridge` (the bridge conversation, docs/virtual-bus.md). Each host's list is kept fresh
// in the background (HostListing.h), so listing never waits on the network; an adapter is named
// HOST:SERIAL. An open starts a second ssh for the conversation; once the bench accepts it, the
// adapter is a virtual adapter on that conversation.
#pragma once

#include "link/driver/Backend.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace varnek::driver {

class HostListing;

// The separator between the host and the bench's serial number in a remote adapter's serial.
inline constexpr char remoteSerialSeparator = ':';

// A host that could not be reached, with ssh's first error line; or, with an empty problem, a
// host that answers again.
struct HostReport {
    std::string host;
    std::string problem;
};

class RemoteBackend final : public AdapterBackend {
public:
    RemoteBackend();
    ~RemoteBackend() override;

    const char* Name() const override { return "remote"; }
    std::vector<ListedAdapter> List() override;
    std::unique_ptr<OpenAdapter> Open(const std::string& serial) override;
    // From the bench's list: probing would start an ssh for every adapter.
    Access Probe(const std::string& serial) override;
    std::vector<ListedAdapter> Inspect() override;

    // The hosts to list, in order; a host already listed keeps its connection, one no longer
    // named loses it. A host whose name is refused (hostRefusal) is reported and never reached.
    void SetHosts(const std::vector<std::string>& hosts);
    std::vector<std::string> Hosts();
    // Waits until every host has answered or failed once, or the deadline has passed.
    void WaitForHosts(std::chrono::steady_clock::time_point deadline);
    // The hosts that cannot be reached now, in the order of SetHosts.
    std::vector<HostReport> Problems();
    // Called on a listing's thread, with no lock held, whenever a host's problem changes; the
    // caller brings it to its own thread. Returns the reporter installed before.
    using HostReporter = std::function<void(const HostReport& report)>;
    HostReporter SetHostReporter(HostReporter reporter);

private:
    void Report(const HostReport& report);
    std::vector<std::shared_ptr<HostListing>> Listings();

    std::mutex mutex_; // guards listings_, refused_ and reporter_
    std::vector<std::shared_ptr<HostListing>> listings_;
    std::vector<HostReport> refused_;
    HostReporter reporter_;
};

// The program's own remote backend, the one ProgramBackends lists (defined in ProgramBackends.cpp).
RemoteBackend& ProgramRemoteBackend();

// A remote adapter's serial split into host and the bench's serial; false for a local serial.
bool splitRemoteSerial(const std::string& serial, std::string& host, std::string& benchSerial);

} // namespace varnek::driver
