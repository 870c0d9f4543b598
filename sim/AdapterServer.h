// The far end of one virtual adapter: answers the driver layer's queries and opens on the
// adapter's socket, serves one host at a time, and carries its characters to the simulated
// modules on its bus and their replies back, paced at the host's line rate.
#pragma once

#include "protocol/Line.h"
#include "sim/AdapterSocket.h"
#include "sim/BusSession.h"
#include "sim/LineCapture.h"
#include "sim/ModuleSimulator.h"
#include "sim/TraceWriter.h"
#include "virtualbus/FileDescriptor.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varnek::simulator {

using virtualbus::FileDescriptor;

struct AdapterIdentity {
    std::string description = kAdapterDescription;
    std::string serialNumber = "VSIM0001";
};

struct AdapterServerSettings {
    AdapterIdentity identity;
    std::filesystem::path directory;
    BusSettings bus;
    bool pacing = true;
    // A slow module: each reply starts this long after the frame that asked for it (with pacing).
    std::chrono::milliseconds replyDelay{0};
    std::optional<std::uint32_t> unplugAfterCharacters; // close the adapter as a pulled plug
    std::uint32_t garbagePerSecond = 0;
    // End when standard input reaches its end, if that input is a pipe: only a supervising
    // program holds one. A terminal or /dev/null is never read, so a background start is
    // neither stopped by the shell nor ended at once.
    bool watchStandardInput = false;
    // A connection that has not sent its whole hello by then is dropped.
    std::chrono::milliseconds helloTimeout{2000};
};

class AdapterServer {
public:
    enum class EndReason { Stopped, EndOfInput, Unplugged };

    // The modules share the bus, each at an address of its own; they and capture, which when
    // given sees every character on the bus, must outlive the server.
    AdapterServer(const AdapterServerSettings& settings, std::vector<BusModule> modules, TraceWriter& trace,
                  LineCapture* capture = nullptr);
    ~AdapterServer();
    AdapterServer(const AdapterServer&) = delete;
    AdapterServer& operator=(const AdapterServer&) = delete;

    // Prepares the adapter directory and claims the socket. Returns an error text, empty on success.
    std::string listen();
    std::filesystem::path socketPath() const { return socket_.path(); }

    // Serves until requestStop, the end of standard input (when watched) or an unplug fault.
    // The socket is removed before it returns.
    EndReason run();

    // Ends run() soon. Safe from any thread and from a signal handler.
    void requestStop();

private:
    struct PendingConnection;
    struct HostConnection;

    void acceptConnections();
    // Returns false when the connection is finished with (answered, refused or gone).
    bool serveHello(PendingConnection& connection);
    void openFor(FileDescriptor socket);
    // Returns true when an unplug fault has ended the run.
    bool serveHost();
    void transmit();
    void closeHost();
    // Hands the module's characters that the transmit buffer took to the line capture.
    void capture(const std::vector<std::uint8_t>& queued, std::size_t lost,
                 ModuleSimulator::Clock::time_point now);
    // How long to wait for the next byte due on the line, the next hello deadline or the end
    // of a pause in accepting; nothing when none of them is pending.
    std::optional<timespec> nextWakeUp() const;
    // Drops the connections whose hello is overdue.
    void dropOverdueHellos(std::chrono::steady_clock::time_point now);

    AdapterServerSettings settings_;
    std::vector<BusModule> modules_;
    TraceWriter& trace_;
    LineCapture* capture_;
    AdapterSocket socket_;
    FileDescriptor wakeReader_;
    FileDescriptor wakeWriter_;
    std::vector<PendingConnection> pending_;
    std::unique_ptr<HostConnection> host_;
    bool standardInputOpen_ = true;
    // While descriptors have run out, the listening socket stays readable but accept fails:
    // it is left alone until then instead of being polled in a tight loop.
    std::optional<std::chrono::steady_clock::time_point> acceptPausedUntil_;
};

} // namespace varnek::simulator
