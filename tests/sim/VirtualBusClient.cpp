// A minimal driver-side client for the simulator's virtual adapter.
#include "VirtualBusClient.h"

#include "virtualbus/VirtualBusWire.h"

#include <QDeadlineTimer>
#include <bit>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace varnek::testing {

namespace {

namespace wire = varnek::virtualbus;

// Codes for the last byte of a line record. parityCodeFor also returns 0, 1 and 2 for none, odd
// and even.
constexpr std::uint8_t parityMark = 3;
constexpr std::uint8_t paritySpace = 4;

// Even and Odd compute the ninth bit from the data: 0x01 has one bit set, so Even gives it a one
// and Odd a zero. MarkThenSpace alone looks at isAddress.
char kindFor(std::uint8_t data, bool isAddress, ParityStyle style) {
    switch (style) {
    case ParityStyle::MarkThenSpace:
        return isAddress ? wire::characterNinthBitOne : wire::characterNinthBitZero;
    case ParityStyle::None:
        return wire::characterWithoutNinthBit;
    case ParityStyle::Even:
        return std::popcount(data) % 2 == 1 ? wire::characterNinthBitOne : wire::characterNinthBitZero;
    case ParityStyle::Odd:
        return std::popcount(data) % 2 == 0 ? wire::characterNinthBitOne : wire::characterNinthBitZero;
    case ParityStyle::AllSpace:
        return wire::characterNinthBitZero;
    case ParityStyle::AllMark:
        return wire::characterNinthBitOne;
    }
    return wire::characterNinthBitZero;
}

// Must agree with kindFor for the same style, since frame() puts this code in the line record and
// kindFor's choice in the characters that follow it.
std::uint8_t parityCodeFor(bool isAddress, ParityStyle style) {
    switch (style) {
    case ParityStyle::None:
        return 0;
    case ParityStyle::Odd:
        return 1;
    case ParityStyle::Even:
        return 2;
    case ParityStyle::AllSpace:
        return paritySpace;
    case ParityStyle::AllMark:
        return parityMark;
    case ParityStyle::MarkThenSpace:
        // The one style whose code changes within a frame, so the answer depends on isAddress
        // below.
        break;
    }
    return isAddress ? parityMark : paritySpace;
}

} // namespace

VirtualBusClient::~VirtualBusClient() {
    close();
}

bool VirtualBusClient::connectTo(const QString& socketPath) {
    close();
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath.toLocal8Bit();
    // The path must leave room for a terminating zero, which the zeroed address supplies. A socket
    // opened before this failure stays in socket_ until close().
    if (socket_ < 0 || path.size() >= qsizetype(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    // A simulator that accepts nobody must fail the test, not hang it.
    const timeval patience{10, 0};
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // On Linux the send timeout bounds connect as well as later sends.
    return ::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Can be called repeatedly on one client, because connectTo closes the previous connection first.
// After any answer, also a refusal, the socket stays open for reading.
char VirtualBusClient::open(const QString& socketPath) {
    if (!connectTo(socketPath) || !send(hello(wire::openRequest))) return 0;
    const QByteArray answer = read(1);
    return answer.isEmpty() ? 0 : answer[0];
}

bool VirtualBusClient::send(const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        // A stream socket may take part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // far end into a false result instead of a SIGPIPE that would end the test process.
        const ssize_t sent =
            ::send(socket_, bytes.constData() + done, std::size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        done += sent;
    }
    return true;
}

QByteArray VirtualBusClient::read(int count, int timeoutMs) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeoutMs);
    while (bytes.size() < count && !deadline.hasExpired()) {
        pollfd descriptor{socket_, POLLIN, 0};
        if (::poll(&descriptor, 1, int(deadline.remainingTime())) <= 0) continue;
        char buffer[256];
        // Asks for no more than is still missing, so bytes beyond count stay in the socket for the
        // next read.
        const ssize_t got = ::recv(
            socket_, buffer, std::min<std::size_t>(sizeof buffer, std::size_t(count - bytes.size())), 0);
        if (got <= 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

QByteArray VirtualBusClient::readUntilClosed(int timeoutMs) {
    QByteArray bytes;
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        pollfd descriptor{socket_, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check. The caller gets the
        // same kind of result whether the far end closed or time ran out.
        if (::poll(&descriptor, 1, int(deadline.remainingTime())) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void VirtualBusClient::close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
}

QByteArray VirtualBusClient::hello(char request) {
    return QByteArray(wire::helloMagic, sizeof(wire::helloMagic)) + request;
}

// Eight bytes: the kind, the baud rate with its lowest byte first, then three single bytes. 750000
// is 0x000B71B0 and goes out as B0 71 0B 00.
QByteArray VirtualBusClient::lineRecord(const LineChoice& line, std::uint8_t parityCode) {
    QByteArray record(1, wire::lineRecord);
    for (int shift = 0; shift < 32; shift += 8)
        record.append(char((line.baud >> shift) & 0xFF));
    record.append(char(line.dataBits));
    record.append(char(line.stopBitCode));
    record.append(char(parityCode));
    return record;
}

QByteArray VirtualBusClient::characterRecord(char kind, std::uint8_t data) {
    QByteArray record(1, kind);
    record.append(char(data));
    return record;
}

QByteArray VirtualBusClient::frame(std::uint8_t address, const std::vector<std::uint8_t>& body,
                                   const LineChoice& line, ParityStyle style) {
    // With 7 data bits the top bit is dropped before the ninth bit is worked out, so Even and Odd
    // count the bits that are really sent.
    const auto dataOf = [&](std::uint8_t byte) {
        return line.dataBits == 7 ? std::uint8_t(byte & 0x7F) : byte;
    };
    QByteArray records = lineRecord(line, parityCodeFor(true, style));
    records += characterRecord(kindFor(dataOf(address), true, style), dataOf(address));
    records += lineRecord(line, parityCodeFor(false, style));
    // The checksum is the body's sum modulo 256, without the address: 00 06 02 34 12 gives 4E. It
    // is summed from the unmasked bytes and sent like any body character, so a frame has body size
    // plus two characters.
    std::uint8_t sum = 0;
    std::vector<std::uint8_t> characters = body;
    for (const std::uint8_t byte : body)
        sum = std::uint8_t(sum + byte);
    characters.push_back(sum);
    for (const std::uint8_t byte : characters)
        records += characterRecord(kindFor(dataOf(byte), false, style), dataOf(byte));
    return records;
}

} // namespace varnek::testing
