// `varnek bridge`: the bridge conversation on standard input and output. One thread (the
// caller's) reads the desk's requests and records, answers, writes to the adapter and writes
// to the desk, waiting in poll on the desk's input, the desk's output (when bytes wait for it)
// and the adapter's reader thread (BridgeAdapter.h).
#include "cli/Bridge.h"

#include "cli/BridgeAdapter.h"
#include "cli/BridgeLog.h"
#include "cli/CommandLine.h"
#include "cli/Console.h"
#include "link/driver/Backend.h"
#include "link/driver/DriverLog.h"
#include "protocol/Line.h"
#include "virtualbus/BridgeRequests.h"
#include "virtualbus/HostRecordReader.h"

#include <QDeadlineTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcBridge, "varnek.bridge", QtWarningMsg)

namespace varnek::cli {
namespace {

namespace wire = virtualbus;

// The most read from the desk at once: the records of one piece are put on the adapter before
// the next piece is read, so a desk that floods waits in its own pipe.
constexpr std::size_t inputPiece = 4096;
// The most queued for a desk that does not read, as much as the driver layer holds for a
// program that does not read; the module's bytes beyond it are dropped and counted.
constexpr std::size_t outputLimit = 262144;
// The longest answer: a list of as many adapters as it may carry, each with its longest texts.
constexpr std::size_t longestAnswer =
    2 + wire::maximumBridgeAdapters *
            (3 + wire::maximumDescription + wire::maximumSerialNumber + 1 + wire::maximumBridgeText);
// How long the bytes still queued for the desk may take to leave once the conversation ends.
constexpr int finalFlushMs = 1000;

// A descriptor made non-blocking for the conversation, and left as it was after it.
class NonBlocking {
public:
    explicit NonBlocking(int descriptor) : descriptor_(descriptor), flags_(::fcntl(descriptor, F_GETFL)) {
        if (flags_ != -1) ::fcntl(descriptor_, F_SETFL, flags_ | O_NONBLOCK);
    }
    ~NonBlocking() {
        if (flags_ != -1) ::fcntl(descriptor_, F_SETFL, flags_);
    }
    NonBlocking(const NonBlocking&) = delete;
    NonBlocking& operator=(const NonBlocking&) = delete;

private:
    int descriptor_;
    int flags_;
};

// What goes to the desk: answers and the module's bytes, in order, written as the desk takes them.
class DeskOutput {
public:
    explicit DeskOutput(int descriptor) : descriptor_(descriptor) {}
    // Answers are small, one per request: always queued.
    void answer(const std::vector<std::uint8_t>& bytes) {
        queued_.insert(queued_.end(), bytes.begin(), bytes.end());
    }
    // The module's bytes, as far as the queue has room; the rest are counted as dropped.
    void moduleBytes(const std::vector<std::uint8_t>& bytes) {
        const std::size_t kept = std::min(room(), bytes.size());
        queued_.insert(queued_.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(kept));
        dropped_ += bytes.size() - kept;
    }
    std::size_t room() const { return outputLimit - std::min(outputLimit, queued_.size() - sent_); }
    bool waiting() const { return sent_ < queued_.size(); }
    bool gone() const { return gone_; }
    std::uint64_t dropped() const { return dropped_; }
    int descriptor() const { return descriptor_; }
    // Writes what the desk takes now without waiting.
    void write() {
        while (!gone_ && waiting()) {
            const ssize_t written = ::write(descriptor_, queued_.data() + sent_, queued_.size() - sent_);
            if (written > 0) {
                sent_ += std::size_t(written);
                continue;
            }
            if (written < 0 && errno == EINTR) continue;
            if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            qCDebug(lcBridge) << "bridge: the desk's output cannot be written:" << std::strerror(errno);
            gone_ = true;
        }
        if (sent_ == queued_.size()) {
            queued_.clear();
            sent_ = 0;
        } else if (sent_ > outputLimit) {
            queued_.erase(queued_.begin(), queued_.begin() + std::ptrdiff_t(sent_));
            sent_ = 0;
        }
    }
    // Writes what waits, for at most finalFlushMs.
    void finish() {
        QDeadlineTimer deadline(finalFlushMs);
        while (!gone_ && waiting() && !deadline.hasExpired()) {
            pollfd writable{descriptor_, POLLOUT, 0};
            if (::poll(&writable, 1, int(std::max<qint64>(1, deadline.remainingTime()))) < 0 &&
                errno != EINTR)
                break;
            write();
        }
    }

private:
    int descriptor_;
    std::vector<std::uint8_t> queued_;
    std::size_t sent_ = 0;
    std::uint64_t dropped_ = 0;
    bool gone_ = false;
};

char accessByte(driver::Access access) {
    switch (access) {
    case driver::Access::Busy:
        return wire::accessBusy;
    case driver::Access::NoPermission:
        return wire::accessNoPermission;
    case driver::Access::Free:
    case driver::Access::Gone:
        break;
    }
    return wire::accessFree;
}

bool isOurs(const driver::ListedAdapter& adapter) {
    return adapter.description == kAdapterDescription && !adapter.foreign && !adapter.serial.empty();
}

// The bench's adapters described "Varnek RS485", real and virtual, with what can be learnt of
// their access without taking a USB adapter (as `varnek list` learns it).
std::vector<wire::BridgeAdapter> listAdapters() {
    std::vector<wire::BridgeAdapter> adapters;
    for (driver::AdapterBackend* backend : driver::InstalledBackends()) {
        for (const driver::ListedAdapter& adapter : backend->Inspect()) {
            // One whose texts could not be read is gone from under the listing.
            if (!isOurs(adapter) || adapter.access == driver::Access::Gone) continue;
            adapters.push_back(
                {adapter.description, adapter.serial, accessByte(adapter.access), adapter.holder});
        }
    }
    return adapters;
}

// Why an adapter of ours was not opened, from the driver's note of its refusal and what the
// listing learns of it: the answer byte and its text.
std::pair<char, std::string> whyNotOpened(const std::string& serialNumber, const std::string& refusal) {
    for (driver::AdapterBackend* backend : driver::InstalledBackends()) {
        for (const driver::ListedAdapter& adapter : backend->Inspect()) {
            if (!isOurs(adapter) || adapter.serial != serialNumber) continue;
            if (adapter.access == driver::Access::Busy || refusal.starts_with("busy:"))
                return {wire::busyAnswer, adapter.holder};
            if (!refusal.empty()) return {wire::refusedAnswer, refusal};
            if (adapter.access == driver::Access::NoPermission)
                return {wire::refusedAnswer,
                        "no permission to open it: install the udev rule of the package, or "
                        "add the user to the group dialout"};
            return {wire::refusedAnswer, "it cannot be opened"};
        }
    }
    return {wire::refusedAnswer, "no adapter described \"" + std::string(kAdapterDescription) +
                                     "\" has the serial number " + serialNumber};
}

bool listedAsOurs(const std::string& serialNumber) {
    for (driver::AdapterBackend* backend : driver::InstalledBackends())
        for (const driver::ListedAdapter& adapter : backend->List())
            if (isOurs(adapter) && adapter.serial == serialNumber) return true;
    return false;
}

// Reads what the desk has sent now, at most one piece; empty with open false at its end.
struct Piece {
    std::vector<std::uint8_t> bytes;
    bool ended = false;
    std::string error; // reading failed otherwise than by its end
};

Piece readPiece(int descriptor) {
    Piece piece;
    piece.bytes.resize(inputPiece);
    for (;;) {
        const ssize_t count = ::read(descriptor, piece.bytes.data(), inputPiece);
        if (count > 0) {
            piece.bytes.resize(std::size_t(count));
            return piece;
        }
        piece.bytes.clear();
        if (count == 0) {
            piece.ended = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            piece.ended = true;
            piece.error = std::strerror(errno);
        }
        return piece;
    }
}

class Conversation {
public:
    Conversation(int inputFd, int outputFd, const std::function<void(const QString&)>& message)
        : input_(inputFd), output_(outputFd), message_(message) {}

    ExitStatus run() {
        for (;;) {
            output_.write();
            if (output_.gone()) return finish(ExitStatus::Done);
            if (adapter_ && adapter_->lost()) return adapterLost();
            if (!adapter_ && requestsWaiting_ && output_.room() >= longestAnswer) {
                if (const std::optional<ExitStatus> end = serveRequests()) return finish(*end);
                continue;
            }
            // Requests are read only while their answers have room, so that a desk that asks
            // but does not read cannot make the queue grow; once the adapter is open the desk's
            // records are always read, and the module's bytes that do not fit are dropped.
            const bool readInput = adapter_ || (!requestsWaiting_ && output_.room() >= longestAnswer);
            pollfd descriptors[3];
            descriptors[0] = {readInput ? input_ : -1, POLLIN, 0};
            // Polled even with nothing to write, so that a desk gone away is seen.
            descriptors[1] = {output_.descriptor(), short(output_.waiting() ? POLLOUT : 0), 0};
            const bool adapterOpen = adapter_ != nullptr;
            if (adapterOpen) descriptors[2] = {adapter_->wakeDescriptor(), POLLIN, 0};
            if (::poll(descriptors, adapterOpen ? 3 : 2, -1) < 0) {
                if (errno == EINTR) continue;
                message(
                    QStringLiteral("waiting failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
                return finish(ExitStatus::NoAdapter);
            }
            if (adapterOpen && (descriptors[2].revents & POLLIN) != 0) takeModuleBytes();
            if ((descriptors[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                qCDebug(lcBridge) << "bridge: the desk no longer reads";
                return finish(ExitStatus::Done);
            }
            if ((descriptors[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                Piece piece = readPiece(input_);
                if (!piece.error.empty())
                    message(QStringLiteral("the desk's input cannot be read (%1); the conversation ends")
                                .arg(QString::fromStdString(piece.error)));
                if (piece.ended) return finish(ExitStatus::Done);
                if (const std::optional<ExitStatus> end = take(piece.bytes)) return finish(*end);
            }
        }
    }

private:
    void message(const QString& text) { message_(text); }

    // The desk's bytes: requests until an open is accepted, host records after it. Returns how
    // the conversation ends when they end it.
    std::optional<ExitStatus> take(const std::vector<std::uint8_t>& bytes) {
        if (adapter_) return takeRecords(bytes);
        requests_.feed(bytes);
        requestsWaiting_ = true;
        return serveRequests();
    }

    // Answers the requests read, as long as their answers have room.
    std::optional<ExitStatus> serveRequests() {
        wire::BridgeRequest request;
        std::string error;
        for (;;) {
            if (output_.room() < longestAnswer) return std::nullopt; // the rest once the desk reads
            switch (requests_.next(request, error)) {
            case wire::BridgeRequestReader::Result::NeedMore:
                requestsWaiting_ = false;
                return std::nullopt;
            case wire::BridgeRequestReader::Result::Malformed:
                message(QStringLiteral("the desk's request cannot be read: %1; the conversation ends")
                            .arg(QString::fromStdString(error)));
                return ExitStatus::Usage;
            case wire::BridgeRequestReader::Result::Request:
                break;
            }
            if (request.kind == wire::BridgeRequest::Kind::List) {
                output_.answer(wire::encodeListAnswer(listAdapters()));
                continue;
            }
            if (!open(request.serialNumber)) continue;
            return takeRecords(requests_.takeRest());
        }
    }

    bool open(const std::string& serialNumber) {
        // Only an adapter of ours is opened: a list never names another, and a desk that names
        // one is refused rather than given a device that is not ours.
        driver::TakeOpenRefusal();
        if (listedAsOurs(serialNumber)) adapter_ = BridgeAdapter::open(serialNumber);
        if (!adapter_) {
            const auto [answer, text] = whyNotOpened(serialNumber, driver::TakeOpenRefusal());
            qCDebug(lcBridge) << "bridge: the adapter" << serialNumber.c_str()
                              << "is not opened:" << text.c_str();
            output_.answer(wire::encodeOpenAnswer(answer, text));
            return false;
        }
        serialNumber_ = serialNumber;
        output_.answer(wire::encodeOpenAnswer(wire::acceptedAnswer));
        return true;
    }

    std::optional<ExitStatus> takeRecords(const std::vector<std::uint8_t>& bytes) {
        std::vector<wire::HostRecord> records;
        if (!records_.feed(bytes, records)) {
            message(QStringLiteral("the desk sent a record of an unknown type; the conversation ends"));
            return ExitStatus::Usage;
        }
        if (!adapter_->apply(records)) return adapterLost();
        return std::nullopt;
    }

    void takeModuleBytes() {
        output_.moduleBytes(adapter_->takeReceived(output_.room()));
        output_.write();
    }

    ExitStatus adapterLost() {
        // What the module sent before the loss still reaches the desk.
        takeModuleBytes();
        output_.finish();
        dropped_ += adapter_->dropped();
        adapter_.reset();
        // The desk learns of the loss as of a pulled plug: its input ends.
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, output_.descriptor());
            ::close(null);
        }
        message(QStringLiteral(
                    "the adapter %1 was lost (unplugged, or its simulator ended); the conversation ends")
                    .arg(QString::fromStdString(serialNumber_)));
        return ExitStatus::NoAdapter;
    }

    ExitStatus finish(ExitStatus status) {
        if (adapter_) {
            takeModuleBytes();
            // Closed before the last bytes go, so that the adapter is free as soon as the desk is done.
            dropped_ += adapter_->dropped();
            adapter_.reset();
        }
        output_.finish();
        if (dropped_ + output_.dropped() > 0)
            qCDebug(lcBridge) << "bridge:" << dropped_ + output_.dropped()
                              << "bytes from the module were dropped: the desk did not read them";
        return status;
    }

    int input_;
    DeskOutput output_;
    const std::function<void(const QString&)>& message_;
    wire::BridgeRequestReader requests_;
    bool requestsWaiting_ = false; // requests_ may hold whole requests not answered yet
    wire::HostRecordReader records_;
    std::unique_ptr<BridgeAdapter> adapter_;
    std::string serialNumber_;
    std::uint64_t dropped_ = 0; // by the adapter's reader thread, counted once it is closed
};

} // namespace

ExitStatus runBridge(int inputFd, int outputFd, const std::function<void(const QString&)>& message) {
    std::signal(SIGPIPE, SIG_IGN);
    const NonBlocking input(inputFd);
    const NonBlocking output(outputFd);
    return Conversation(inputFd, outputFd, message).run();
}

ExitStatus runBridgeCommand(const Invocation& invocation, Console& console) {
    if (!invocation.arguments.isEmpty())
        throw Failure(ExitStatus::Usage, QStringLiteral("bridge takes no arguments"));
    // Nothing here reports what it had done: Ctrl-C ends the bridge at once, and the system
    // closes the adapter with the process.
    std::signal(SIGINT, SIG_DFL);
    return runBridge(STDIN_FILENO, STDOUT_FILENO, [&console](const QString& text) {
        console.err << QStringLiteral("varnek bridge: ") << text << Qt::endl;
    });
}

} // namespace varnek::cli
