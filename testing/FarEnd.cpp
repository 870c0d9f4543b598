// The far end of a virtual adapter for tests.
#include "testing/FarEnd.h"

#include "link/driver/virtual/AdapterDirectory.h"
#include "virtualbus/AdapterFolder.h"
#include "virtualbus/IdentityRecord.h"
#include "virtualbus/VirtualBusWire.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

namespace wire = varnek::virtualbus;

// Plays the adapter's side of the socket conversation for a test: it answers identity queries,
// lets one connection at a time hold the adapter, and turns what that connection sends into
// records the test can read back. A single thread runs Run, which polls, passes new connections to
// Serve and feeds received bytes to Parse. The mutex guards the held descriptor and the records,
// which the test's calls share with that thread. An eventfd wakes the poll when the stopping or
// reading flag changes.
bool ReadExactly(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        pollfd entry{fd, POLLIN, 0};
        // The two seconds start anew for each piece, so they limit the silence between pieces and
        // not the whole read.
        if (poll(&entry, 1, 2000) <= 0) return false;
        const ssize_t got = recv(fd, bytes, size, 0);
        if (got <= 0) return false;
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// Loops because send may take just part of the bytes. When the socket buffer is full it waits up
// to 100 ms and tries again, as often as needed. MSG_NOSIGNAL turns a closed peer into a false
// result instead of a SIGPIPE.
bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno == EAGAIN) {
            pollfd entry{fd, POLLOUT, 0};
            poll(&entry, 1, 100);
            continue;
        }
        if (sent <= 0) return false;
        bytes += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

FarEnd::FarEnd(std::string description, std::string serial)
    : description_(std::move(description)), serial_(std::move(serial)) {
    const auto directory = varnek::driver::TrustedAdapterDirectory();
    // On this early return, and on the one after listenAt, listen_ stays invalid and no thread
    // starts; the destructor tests listen_ to know there is nothing to join.
    if (!directory) return;
    path_ = *directory + "/" + serial_ + ".sock";
    // A socket file left at this path would keep a new socket from binding to it.
    unlink(path_.c_str());
    listen_ = varnek::virtualbus::listenAt(path_, 0, 8);
    if (!listen_.valid()) return;
    wake_ = varnek::virtualbus::FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // Started last, because Run uses listen_ and wake_ at once.
    thread_ = std::thread([this] { Run(); });
}

FarEnd::~FarEnd() {
    if (!listen_.valid()) return;
    // Set before the write, so that the thread finds the flag true when the eventfd wakes it. The
    // descriptors it polls are closed after the join.
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof(one));
    thread_.join();
    {
        std::lock_guard lock(mutex_);
        if (heldFd_ >= 0) close(heldFd_);
        heldFd_ = -1;
    }
    listen_.reset();
    wake_.reset();
    unlink(path_.c_str());
}

bool FarEnd::Held() const {
    std::lock_guard lock(mutex_);
    return heldFd_ >= 0;
}

QStringList FarEnd::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::vector<FarEnd::Line> FarEnd::Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<FarEnd::Character> FarEnd::Characters() const {
    std::lock_guard lock(mutex_);
    return characters_;
}

std::size_t FarEnd::CharacterCount() const {
    std::lock_guard lock(mutex_);
    return characterCount_;
}

void FarEnd::SetRecording(bool recording) {
    std::lock_guard lock(mutex_);
    recording_ = recording;
}

void FarEnd::ClearRecords() {
    std::lock_guard lock(mutex_);
    records_.clear();
    lines_.clear();
    characters_.clear();
    characterCount_ = 0;
}

bool FarEnd::Send(const QByteArray& bytes) {
    // Held during the whole write, so the serving thread cannot close the descriptor halfway
    // through.
    std::lock_guard lock(mutex_);
    return heldFd_ >= 0 && WriteAll(heldFd_, bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void FarEnd::Vanish() {
    std::lock_guard lock(mutex_);
    // The serving thread sees the end of the stream and lets the connection go.
    if (heldFd_ >= 0) shutdown(heldFd_, SHUT_RDWR);
}

void FarEnd::SetReading(bool reading) {
    reading_ = reading;
    // Run may be blocked in a poll set built with the old flag; waking it makes it build a new
    // one.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof(one));
}

void FarEnd::Run() {
    while (!stopping_) {
        int held;
        {
            std::lock_guard lock(mutex_);
            held = heldFd_;
        }
        // While reading is off, the held connection is left out of the poll: its bytes wait in the
        // socket, and its end goes unnoticed until reading is on again.
        if (!reading_) held = -1;
        pollfd entries[3] = {{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}, {held, POLLIN, 0}};
        if (poll(entries, held >= 0 ? 3 : 2, -1) < 0) continue;
        if (stopping_) return;
        if ((entries[0].revents & POLLIN) != 0) {
            // Reading resets the eventfd's counter to zero; otherwise the next poll would return
            // at once. Several wakes before this read count as one.
            std::uint64_t count;
            [[maybe_unused]] const auto taken = read(wake_.get(), &count, sizeof(count));
        }
        if ((entries[1].revents & POLLIN) != 0) {
            const int connectionFd = accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connectionFd >= 0) Serve(connectionFd);
        }
        if (held >= 0 && (entries[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char chunk[4096];
            // Received without the lock. The descriptor is still open, because while this thread
            // runs nothing else closes it; Vanish just shuts it down.
            const ssize_t got = recv(held, chunk, sizeof(chunk), MSG_DONTWAIT);
            std::lock_guard lock(mutex_);
            if (got > 0) {
                pending_.append(chunk, got);
                Parse();
            } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(heldFd_);
                heldFd_ = -1;
                pending_.clear();
            }
        }
    }
}

// Takes over the descriptor and closes it on each path but the accepted open, where heldFd_ keeps
// it. The hello is read before the mutex is taken, so a slow client does not block the test's
// calls, and a query is answered even while the adapter is held.
void FarEnd::Serve(int connectionFd) {
    char hello[wire::helloSize];
    if (!ReadExactly(connectionFd, hello, sizeof(hello)) ||
        std::memcmp(hello, wire::helloMagic, sizeof(wire::helloMagic)) != 0) {
        close(connectionFd);
        return;
    }
    const char request = hello[wire::helloSize - 1];
    if (request == wire::queryRequest) {
        const std::vector<std::uint8_t> answer = wire::encodeIdentity(description_, serial_);
        WriteAll(connectionFd, answer.data(), answer.size());
        close(connectionFd);
        return;
    }
    std::lock_guard lock(mutex_);
    if (request != wire::openRequest || heldFd_ >= 0) {
        WriteAll(connectionFd, &wire::busyAnswer, 1);
        close(connectionFd);
        return;
    }
    // Answer and heldFd_ change under one lock, so a test whose client has read the acceptance
    // then gets true from Held.
    WriteAll(connectionFd, &wire::acceptedAnswer, 1);
    heldFd_ = connectionFd;
    // Leftover bytes of an earlier connection would shift the record boundaries of this one.
    pending_.clear();
}

// The caller holds the mutex. Whole records are consumed from the front, and an incomplete one
// stays in pending_ until more bytes arrive.
void FarEnd::Parse() {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pending_.constData());
    const qsizetype size = pending_.size();
    qsizetype at = 0;
    while (at < size) {
        const char type = static_cast<char>(bytes[at]);
        if (type == wire::lineRecord) {
            if (size - at < qsizetype(wire::lineRecordSize)) break;
            const std::uint8_t* record = bytes + at;
            // The baud rate comes lowest byte first: B0 71 0B 00 is 0x000BB71B0 read as 0x0B71B0,
            // or 750000.
            const Line line{
                static_cast<std::uint32_t>(record[1] | record[2] << 8 | record[3] << 16 | record[4] << 24),
                record[5], record[6], record[7]};
            lines_.push_back(line);
            records_ << QStringLiteral("L %1 %2 %3 %4")
                            .arg(line.baud)
                            .arg(line.dataBits)
                            .arg(line.stopBits)
                            .arg(line.parity);
            at += qsizetype(wire::lineRecordSize);
        } else if (type == wire::characterWithoutNinthBit || type == wire::characterNinthBitZero ||
                   type == wire::characterNinthBitOne || type == wire::purgeRecord) {
            if (size - at < qsizetype(wire::shortRecordSize)) break;
            const std::uint8_t value = bytes[at + 1];
            const bool character = type != wire::purgeRecord;
            // Counted even with recording off, so a test can measure a flood without storing it;
            // line settings are stored either way.
            if (character) ++characterCount_;
            if (recording_) {
                records_ << QStringLiteral("%1 %2").arg(QChar(type)).arg(value, 2, 16, QChar('0')).toUpper();
                if (character) {
                    const int ninthBit = type == wire::characterWithoutNinthBit ? -1
                                         : type == wire::characterNinthBitOne   ? 1
                                                                                : 0;
                    characters_.push_back({value, ninthBit});
                }
            }
            at += qsizetype(wire::shortRecordSize);
        } else {
            // An unknown type is noted by its decimal code, so a stray 'A' gives "? 65", and
            // parsing resumes at the very next byte.
            records_ << QStringLiteral("? %1").arg(static_cast<int>(type));
            at += 1;
        }
    }
    pending_.remove(0, at);
}
