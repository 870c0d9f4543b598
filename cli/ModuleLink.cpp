// Finding and opening the adapter, sending frames and collecting their replies for `varnek`.
#include "cli/ModuleLink.h"

#include "cli/ExitStatus.h"
#include "link/driver/DriverLog.h"
#include "module/LineFormat.h"
#include "module/SendFrame.h"
#include "protocol/Line.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace varnek::cli {
namespace {

const QString kAdapterDescription = QString::fromLatin1(varnek::kAdapterDescription);
// More than any reply; a module flooding the line loses its oldest bytes beyond this.
constexpr qsizetype kReceiveLimit = 1 << 20;
// After a timeout, the line counts as settled once no byte has come for this long: far more
// than the adapter's 2 ms latency timer and a module's time to begin an answer.
constexpr int kQuietMs = 25;
// A line that never falls quiet (a module sending without end) holds the next frame no longer.
constexpr int kSettleLimitMs = 500;

} // namespace

QString hexBytes(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString hexBytes(const std::vector<std::uint8_t>& bytes) {
    return hexBytes(QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
}

ModuleLink::ModuleLink(const LinkSettings& settings, std::function<void(const QString&)> warn)
    : settings_(settings), warn_(std::move(warn)) {
    setLineFormat(link_);
    link_.SetRxEventCount(1);
    link_.SetBaudrate(moduleBaudrate(settings_.at89lp4052));
    link_.OnRxCount = [this](TFTDIUSB*) {
        takeReceived();
        wake();
    };
    link_.OnDisconnect = [this](TFTDIUSB*) {
        lost_ = true;
        wake();
    };
}

ModuleLink::~ModuleLink() {
    link_.SetEnabled(false);
}

void ModuleLink::open() {
    if (opened_) return;
    const std::uint32_t count = link_.Device_Count();
    std::vector<std::uint32_t> candidates;
    QStringList named;
    for (std::uint32_t index = 0; index < count; ++index) {
        const QString serial = link_.DeviceSerialNumber(index);
        const bool chosen = settings_.adapterSerial.isEmpty()
                                ? link_.DeviceDescription(index) == kAdapterDescription
                                : serial == settings_.adapterSerial;
        if (!chosen) continue;
        candidates.push_back(index);
        named.append(serial);
    }
    if (candidates.empty()) {
        throw Failure(
            ExitStatus::NoAdapter,
            settings_.adapterSerial.isEmpty()
                ? QStringLiteral("no adapter described \"%1\" is attached (varnek list shows the adapters)")
                      .arg(kAdapterDescription)
                : QStringLiteral("no adapter with the serial number %1 is attached (varnek list shows "
                                 "the adapters)")
                      .arg(settings_.adapterSerial));
    }
    if (candidates.size() > 1) {
        throw Failure(ExitStatus::NoAdapter,
                      QStringLiteral("%1 adapters are described \"%2\": %3; choose one with --adapter SERIAL")
                          .arg(candidates.size())
                          .arg(kAdapterDescription, named.join(QStringLiteral(", "))));
    }
    serial_ = named.first();
    // Named by its serial number, an adapter of another kind is still not one to talk through.
    if (const QString description = link_.DeviceDescription(candidates.front());
        description != kAdapterDescription) {
        throw Failure(ExitStatus::NoAdapter,
                      QStringLiteral("the adapter %1 is not a %2 adapter: it is described \"%3\", and varnek "
                                     "opens only adapters described \"%2\" (varnek list shows them)")
                          .arg(serial_, kAdapterDescription, description));
    }
    link_.SetDevice_Number(candidates.front());
    driver::TakeOpenRefusal();
    link_.SetEnabled(true);
    if (!link_.Enabled()) {
        const QString reason = QString::fromStdString(driver::TakeOpenRefusal());
        throw Failure(
            ExitStatus::NoAdapter,
            reason.isEmpty()
                ? QStringLiteral("the adapter %1 cannot be opened (varnek list shows its state)").arg(serial_)
                : QStringLiteral("the adapter %1 cannot be opened: %2").arg(serial_, reason));
    }
    link_.SetBaudrate(moduleBaudrate(settings_.at89lp4052));
    opened_ = true;
}

void ModuleLink::takeReceived() {
    const std::int64_t waiting = link_.RxDataCount();
    if (waiting <= 0) return;
    QByteArray bytes(qsizetype(waiting), Qt::Uninitialized);
    bytes.resize(qsizetype(link_.ReadData(std::uint32_t(waiting), bytes.data())));
    received_.append(bytes);
    if (received_.size() > kReceiveLimit) {
        droppedBytes_ += received_.size() - kReceiveLimit;
        received_.remove(0, received_.size() - kReceiveLimit);
    }
}

void ModuleLink::wake() {
    if (waiting_ != nullptr) waiting_->quit();
}

void ModuleLink::interrupt() {
    interrupted_ = true;
    wake();
}

void ModuleLink::reportUnowned() {
    if (droppedBytes_ > 0) {
        warn_(QStringLiteral("%1 bytes that the module sent unasked were lost").arg(droppedBytes_));
        droppedBytes_ = 0;
    }
    if (received_.isEmpty()) return;
    warn_(QStringLiteral("ignored %1 byte(s) that came when none were owed: %2")
              .arg(received_.size())
              .arg(hexBytes(received_.left(64)) +
                   (received_.size() > 64 ? QStringLiteral(" ...") : QString())));
    received_.clear();
}

void ModuleLink::throwIfLost() {
    if (lost_ || !link_.Enabled())
        throw Failure(ExitStatus::NoAdapter, QStringLiteral("the adapter %1 was lost").arg(serial_));
}

std::vector<std::uint8_t> ModuleLink::request(std::uint8_t address, const FrameBody& body, int replyBytes,
                                              int timeoutMs) {
    open();
    settleAndReport();
    // Whatever waits already belongs to no request: it is never taken as this one's reply.
    QCoreApplication::processEvents();
    throwIfLost();
    reportUnowned();

    // A frame that did not go out whole (a failed write, or a parity change that purged bytes
    // reported written) is answered by no module: the command fails.
    if (sendFrame(link_, address, body.Bytes(), body.Count()).incomplete != 0) {
        QCoreApplication::processEvents();
        throwIfLost();
        throw Failure(ExitStatus::NoAdapter,
                      QStringLiteral("the adapter %1 did not take the whole frame").arg(serial_));
    }

    const QDeadlineTimer deadline(timeoutMs);
    while (received_.size() < replyBytes && !lost_ && !interrupted_ && !deadline.hasExpired())
        waitAtMost(deadline);
    throwIfLost();
    const qsizetype taken = std::min<qsizetype>(received_.size(), replyBytes);
    std::vector<std::uint8_t> reply(received_.begin(), received_.begin() + taken);
    received_.remove(0, taken);
    // What did not come by the timeout stays owed to this request, so that a late answer is
    // told as its module's and never taken as the next frame's reply.
    requests_.forgetOwedReplies();
    requests_.announceCommand(body.Bytes()[1], int(replyBytes - taken));
    requests_.addressLast(address);
    owedTimeoutMs_ = timeoutMs;
    return reply;
}

QByteArray ModuleLink::settle() {
    const int owedBytes = requests_.PendingReplyBytes;
    if (owedBytes == 0) return {};
    const QDeadlineTimer limit(kSettleLimitMs);
    QDeadlineTimer quiet(kQuietMs);
    QCoreApplication::processEvents();
    qsizetype seen = received_.size();
    while (received_.size() < owedBytes && !lost_ && !interrupted_ && !quiet.hasExpired() &&
           !limit.hasExpired()) {
        waitAtMost(std::min(quiet, limit));
        if (received_.size() != seen) {
            seen = received_.size();
            quiet.setRemainingTime(kQuietMs);
        }
    }
    requests_.forgetOwedReplies();
    return std::exchange(received_, {});
}

void ModuleLink::settleAndReport() {
    const std::optional<RequestInFlight> owed = requests_.nextOwed();
    const std::uint8_t address = owed ? owed->moduleAddress.value_or(0) : 0;
    const int timeoutMs = owedTimeoutMs_;
    const QByteArray late = settle();
    if (late.isEmpty()) return;
    warn_(QStringLiteral("module %1 answered late: %2 byte(s) came after the %3 ms timeout and were dropped: "
                         "%4 (--timeout waits longer)")
              .arg(address)
              .arg(late.size())
              .arg(timeoutMs)
              .arg(hexBytes(late.left(64)) + (late.size() > 64 ? QStringLiteral(" ...") : QString())));
}

void ModuleLink::waitAtMost(const QDeadlineTimer& deadline) {
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(int(std::max<qint64>(deadline.remainingTime(), 0)));
    waiting_ = &loop;
    loop.exec();
    waiting_ = nullptr;
}

void ModuleLink::idle(int ms) {
    open();
    const QDeadlineTimer deadline(ms);
    while (!lost_ && !interrupted_ && !deadline.hasExpired())
        waitAtMost(deadline);
    throwIfLost();
}

void ModuleLink::close() {
    if (!opened_) return;
    settleAndReport();
    QCoreApplication::processEvents();
    if (link_.Enabled()) takeReceived();
    reportUnowned();
    link_.SetEnabled(false);
}

} // namespace varnek::cli
