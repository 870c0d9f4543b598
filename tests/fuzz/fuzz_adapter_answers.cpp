// Fuzz target: the program's side of the virtual bus facing a hostile far end. A socket in the
// adapter directory answers the driver's listing with the input's identity bytes and its open
// with the input's open answer and byte stream. Checked: the listing takes an adapter exactly
// when the identity is well formed (a small model written here), an accepted adapter hands
// the stream to reads unchanged, the identity record's reading agrees with the model, and
// nothing crashes, reads outside a buffer or hangs.
#include "link/driver/ManualResetEvent.h"
#include "link/driver/virtual/VirtualBackend.h"
#include "virtualbus/IdentityRecord.h"
#include "virtualbus/VirtualBusWire.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace wire = varnek::virtualbus;
using varnek::driver::ListedAdapter;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "virtual adapter: %s\n", what);
    std::abort();
}

// The far end: one listening socket served by one thread, one connection at a time.
struct FarEnd {
    std::mutex mutex;
    std::vector<std::uint8_t> identity;   // the answer to a query
    std::vector<std::uint8_t> openAnswer; // the answer to an open: 'A' and the stream, or anything
    bool closeAfterOpenAnswer = false;    // hang up at once instead of staying the adapter
    // The connection after a non-empty open answer, closed at the input's end. The answer is
    // sent and this set under one lock, so once the driver has the answer this is set.
    int heldConnection = -1;
    int listener = -1;

    void Serve() {
        for (;;) {
            const int connection = accept(listener, nullptr, nullptr);
            if (connection < 0) continue;
            char hello[wire::helloSize] = {};
            std::size_t got = 0;
            while (got < sizeof(hello)) {
                pollfd entry{connection, POLLIN, 0};
                if (poll(&entry, 1, 2000) <= 0) break;
                const ssize_t n = recv(connection, hello + got, sizeof(hello) - got, 0);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            std::unique_lock lock(mutex);
            const bool open = hello[wire::helloSize - 1] == wire::openRequest;
            const std::vector<std::uint8_t>& answer = open ? openAnswer : identity;
            if (got == sizeof(hello) && !answer.empty())
                send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
            // A far end that says nothing would cost the open its whole wait: it hangs up.
            if (got == sizeof(hello) && open && !answer.empty() && !closeAfterOpenAnswer) {
                heldConnection = connection;
            } else {
                close(connection);
            }
        }
    }
};
FarEnd* farEnd = nullptr;

// What the listing should take from an identity answer: 'I', a length n <= 63 and n bytes of
// description, a length m <= 49 and m bytes of serial number of A-Z a-z 0-9 - _ (m >= 1).
// Written here on purpose, apart from the identity record's reading, as an independent check.
std::optional<ListedAdapter> ExpectedAdapter(const std::vector<std::uint8_t>& answer) {
    if (answer.size() < 2 || answer[0] != 'I' || answer[1] > 63) return std::nullopt;
    const std::size_t n = answer[1];
    if (answer.size() < 3 + n || answer[2 + n] > 49) return std::nullopt;
    const std::size_t m = answer[2 + n];
    if (m == 0 || answer.size() < 3 + n + m) return std::nullopt;
    ListedAdapter adapter;
    adapter.description.assign(answer.begin() + 2, answer.begin() + 2 + std::ptrdiff_t(n));
    adapter.serial.assign(answer.begin() + 3 + std::ptrdiff_t(n), answer.begin() + 3 + std::ptrdiff_t(n + m));
    for (char c : adapter.serial)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return std::nullopt;
    return adapter;
}

// Reads from the open adapter until count bytes came; false when a read is refused.
bool ReadAll(varnek::driver::OpenAdapter& adapter, std::vector<std::uint8_t>& bytes, std::size_t count) {
    while (bytes.size() < count) {
        std::uint8_t buffer[256];
        varnek::ManualResetEvent done;
        OVERLAPPED overlapped{};
        overlapped.hEvent = &done;
        std::uint32_t read = 0;
        if (!adapter.Read(buffer, sizeof(buffer), &read, &overlapped) &&
            !adapter.GetOverlappedResult(&overlapped, &read, true))
            return false;
        bytes.insert(bytes.end(), buffer, buffer + read);
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An adapter directory of the fuzzer's own, with the one socket in it.
    char base[] = "/tmp/varnek-fuzz-XXXXXX";
    if (mkdtemp(base) == nullptr) Fail("no temporary directory");
    setenv("XDG_RUNTIME_DIR", base, 1);
    const std::string directory = std::string(base) + "/varnek-rs485";
    mkdir(directory.c_str(), 0700);
    farEnd = new FarEnd;
    farEnd->listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = directory + "/FUZZ.sock";
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    if (bind(farEnd->listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(farEnd->listener, 8) != 0)
        Fail("the far end cannot listen");
    std::thread([] { farEnd->Serve(); }).detach();
    return 0;
}

// Input: a flags byte (bit 0: the far end hangs up right after its open answer), the length
// of the identity answer, the identity answer, then the open answer (its first byte 'A'
// accepts; the rest is the stream of received bytes).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t identityLength = std::min<std::size_t>(data[1], size - 2);
    {
        std::lock_guard lock(farEnd->mutex);
        farEnd->closeAfterOpenAnswer = (data[0] & 1) != 0;
        farEnd->identity.assign(data + 2, data + 2 + identityLength);
        farEnd->openAnswer.assign(data + 2 + identityLength, data + size);
        farEnd->heldConnection = -1;
    }
    const std::optional<ListedAdapter> expected = ExpectedAdapter(farEnd->identity);
    const wire::IdentityReading reading =
        wire::readIdentity(std::string_view(reinterpret_cast<const char*>(data + 2), identityLength));
    if ((reading.state == wire::IdentityReading::State::Complete) != expected.has_value())
        Fail("the identity record's reading disagrees with the model");

    varnek::driver::VirtualBackend backend;
    const std::vector<ListedAdapter> listed = backend.List();
    if (listed.size() != (expected ? 1u : 0u))
        Fail("the listing took an identity the model refuses, or left one out");
    if (!expected) return 0;
    if (listed[0].description != expected->description || listed[0].serial != expected->serial)
        Fail("the listing read other texts than the identity holds");

    auto adapter = backend.Open(expected->serial);
    const bool accepted = !farEnd->openAnswer.empty() && farEnd->openAnswer[0] == wire::acceptedAnswer;
    if (adapter && !accepted) Fail("an adapter was opened without 'A'");
    if (!adapter && accepted && !farEnd->closeAfterOpenAnswer) Fail("an accepting far end was not opened");
    if (adapter && !farEnd->closeAfterOpenAnswer) {
        const std::vector<std::uint8_t> stream(farEnd->openAnswer.begin() + 1, farEnd->openAnswer.end());
        std::vector<std::uint8_t> received;
        if (!ReadAll(*adapter, received, stream.size()))
            Fail("a read was refused while the far end was there");
        if (received != stream) Fail("the received bytes differ from what the far end sent");
    }
    {
        // The far end hangs up; the adapter then lets go of a broken connection.
        std::lock_guard lock(farEnd->mutex);
        if (farEnd->heldConnection >= 0) close(farEnd->heldConnection);
        farEnd->heldConnection = -1;
    }
    if (adapter) adapter->Close();
    return 0;
}
