// A far end of the bridge conversation for the remote adapter's tests, run through the ssh
// stand-in in place of `varnek bridge`: it speaks version 2 on standard input and output
// (docs/virtual-bus.md). By default it lists the simulators of its own adapter folder and relays
// an accepted open to the simulator's socket, so the bench's simulator sees the desk's records.
// VARNEK_TEST_BRIDGE_MODE makes it misbehave as a broken bench would:
//   busy     lists HELD01 held by "minicom (pid 812)" and answers every open busy
//   refuse   lists HELD01 and refuses every open with a reason
//   silent   reads its input and never answers
//   flood    answers the hello with bytes without end
// Its first argument must be "bridge", as ssh would run `varnek bridge`.
#include "virtualbus/AdapterFolder.h"
#include "virtualbus/BridgeAnswers.h"
#include "virtualbus/IdentityRecord.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

namespace wire = varnek::virtualbus;

bool writeAll(int descriptor, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0 && (errno == EINTR || errno == EAGAIN)) {
            pollfd entry{descriptor, POLLOUT, 0};
            ::poll(&entry, 1, 100);
            continue;
        }
        if (written <= 0) return false;
        bytes += written;
        size -= std::size_t(written);
    }
    return true;
}

bool writeAll(int descriptor, const std::vector<std::uint8_t>& bytes) {
    return writeAll(descriptor, bytes.data(), bytes.size());
}

// Reads exactly size bytes from standard input; false at its end.
bool readInput(void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(STDIN_FILENO, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        size -= std::size_t(got);
    }
    return true;
}

// Waits for the socket, at most 500 ms; false when it did not become ready.
bool waitFor(int socket, short events) {
    pollfd entry{socket, events, 0};
    return ::poll(&entry, 1, 500) > 0;
}

struct Simulator {
    std::string path;
    wire::Identity identity;
};

std::vector<Simulator> listSimulators() {
    std::vector<Simulator> simulators;
    std::vector<std::string> passedOver;
    const std::string query{wire::helloMagic[0], wire::helloMagic[1], wire::helloMagic[2],
                            wire::helloMagic[3], wire::queryRequest};
    for (const std::string& path : wire::socketPathsInFolder(wire::adapterFolderPath(), passedOver)) {
        wire::FileDescriptor socket = wire::connectToAdapter(path);
        if (!socket.valid() || !waitFor(socket.get(), POLLOUT) ||
            ::send(socket.get(), query.data(), query.size(), MSG_NOSIGNAL) != ssize_t(query.size()))
            continue;
        std::string answer;
        while (answer.size() < wire::maximumIdentitySize && waitFor(socket.get(), POLLIN)) {
            char chunk[wire::maximumIdentitySize];
            const ssize_t got = ::recv(socket.get(), chunk, sizeof(chunk), MSG_DONTWAIT);
            if (got <= 0) break;
            answer.append(chunk, std::size_t(got));
        }
        const wire::IdentityReading reading = wire::readIdentity(answer);
        if (reading.state == wire::IdentityReading::State::Complete)
            simulators.push_back({path, reading.identity});
    }
    return simulators;
}

// Moves bytes both ways until one side ends; the end of the simulator is the end of the bench's
// adapter (status 1), the end of the desk's input a closed adapter (status 0).
int relay(int socket) {
    for (;;) {
        pollfd entries[2] = {{STDIN_FILENO, POLLIN, 0}, {socket, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) continue;
        char chunk[4096];
        if (entries[0].revents != 0) {
            const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof(chunk));
            if (got <= 0) return 0;
            if (!writeAll(socket, chunk, std::size_t(got))) return 1;
        }
        if (entries[1].revents != 0) {
            const ssize_t got = ::recv(socket, chunk, sizeof(chunk), MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) {
                std::fputs("bridge: the adapter is gone\n", stderr);
                return 1;
            }
            if (!writeAll(STDOUT_FILENO, chunk, std::size_t(got))) return 0;
        }
    }
}

int openSimulator(const std::string& serial) {
    for (const Simulator& simulator : listSimulators()) {
        if (simulator.identity.serialNumber != serial) continue;
        wire::FileDescriptor socket = wire::connectToAdapter(simulator.path);
        const char hello[] = {wire::helloMagic[0], wire::helloMagic[1], wire::helloMagic[2],
                              wire::helloMagic[3], wire::openRequest};
        char answer = 0;
        if (!socket.valid() || !waitFor(socket.get(), POLLOUT) ||
            ::send(socket.get(), hello, sizeof(hello), MSG_NOSIGNAL) != ssize_t(sizeof(hello)) ||
            !waitFor(socket.get(), POLLIN) || ::recv(socket.get(), &answer, 1, 0) != 1) {
            writeAll(STDOUT_FILENO,
                     wire::encodeOpenAnswer(wire::refusedAnswer, "the simulator did not answer"));
            return -1;
        }
        if (answer != wire::acceptedAnswer) {
            writeAll(STDOUT_FILENO, wire::encodeOpenAnswer(wire::busyAnswer, "another program"));
            return -1;
        }
        writeAll(STDOUT_FILENO, wire::encodeOpenAnswer(wire::acceptedAnswer, {}));
        return relay(socket.get());
    }
    writeAll(STDOUT_FILENO,
             wire::encodeOpenAnswer(wire::refusedAnswer, "no adapter " + serial + " on this bench"));
    return -1;
}

} // namespace

int main(int argc, char* argv[]) {
    std::signal(SIGPIPE, SIG_IGN);
    if (argc != 2 || std::strcmp(argv[1], "bridge") != 0) {
        std::fputs("usage: varnek-test-bridge bridge\n", stderr);
        return 2;
    }
    const char* modeVariable = std::getenv("VARNEK_TEST_BRIDGE_MODE");
    const std::string mode = modeVariable != nullptr ? modeVariable : "";
    char magic[sizeof(wire::bridgeMagic)];
    if (!readInput(magic, sizeof(magic))) return 0;
    if (std::memcmp(magic, wire::bridgeMagic, sizeof(magic)) != 0) {
        std::fputs("bridge: not the bridge conversation\n", stderr);
        return 2;
    }
    if (mode == "flood") {
        const std::vector<std::uint8_t> junk(4096, 'N');
        while (writeAll(STDOUT_FILENO, junk)) {
        }
        return 0;
    }
    char request = 0;
    while (readInput(&request, 1)) {
        if (mode == "silent") continue;
        if (request == wire::queryRequest) {
            std::vector<wire::BridgeAdapter> adapters;
            if (mode == "busy" || mode == "refuse") {
                adapters.push_back({"Varnek RS485", "HELD01",
                                    mode == "busy" ? wire::accessBusy : wire::accessFree,
                                    mode == "busy" ? "minicom (pid 812)" : ""});
            } else {
                for (const Simulator& simulator : listSimulators())
                    adapters.push_back({simulator.identity.description,
                                        simulator.identity.serialNumber,
                                        wire::accessFree,
                                        {}});
            }
            if (!writeAll(STDOUT_FILENO, wire::encodeListAnswer(adapters))) return 0;
        } else if (request == wire::openRequest) {
            unsigned char length = 0;
            std::string serial(wire::maximumSerialNumber, '\0');
            if (!readInput(&length, 1) || length > wire::maximumSerialNumber ||
                !readInput(serial.data(), length))
                return 2;
            serial.resize(length);
            if (mode == "busy") {
                writeAll(STDOUT_FILENO, wire::encodeOpenAnswer(wire::busyAnswer, "minicom (pid 812)"));
            } else if (mode == "refuse") {
                writeAll(STDOUT_FILENO,
                         wire::encodeOpenAnswer(wire::refusedAnswer, "no permission to open /dev/ttyUSB0"));
            } else if (const int status = openSimulator(serial); status >= 0) {
                return status;
            }
        } else {
            std::fputs("bridge: unknown request\n", stderr);
            return 2;
        }
    }
    return 0;
}
