// The link to one module for `varnek`: finds and opens the adapter as the window does, sends
// one frame at a time and waits for exactly the reply bytes it causes. Runs on the program's
// one thread; the link's notifications arrive through the event loop that the waits run.
#pragma once

#include "link/FTDIUSB.h"
#include "module/RequestEngine.h"
#include "protocol/Frame.h"
#include "protocol/Line.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QDeadlineTimer;
class QEventLoop;

namespace varnek::cli {

struct LinkSettings {
    QString adapterSerial; // empty: the one adapter described "Varnek RS485"
    bool at89lp4052 = false;
};

class ModuleLink : public QObject {
public:
    // warn receives the reports of bytes that came when none were owed.
    ModuleLink(const LinkSettings& settings, std::function<void(const QString&)> warn);
    ~ModuleLink() override;

    // Finds the adapter and opens it; throws Failure (no adapter) when that cannot be done.
    // The first request opens it when nobody did before, so that a command line is read whole
    // before the adapter is looked for.
    void open();
    QString adapterSerial() const { return serial_; }

    // Sends one frame to the module and waits up to timeoutMs for replyBytes bytes; returns what
    // came by then, at most replyBytes. Bytes that came before the frame are reported and dropped;
    // after a request that timed out, the frame waits until the line has settled (settle()), so
    // that a late answer is never taken as this frame's reply. Throws Failure (no adapter) when
    // the adapter is lost.
    std::vector<std::uint8_t> request(std::uint8_t address, const FrameBody& body, int replyBytes,
                                      int timeoutMs);

    // After a request that timed out with bytes still owed, waits until they have come or the
    // line has been quiet for kQuietMs (at most kSettleLimitMs), and returns what came after the
    // timeout: the late answer, dropped here. Returns nothing at once when nothing is owed.
    QByteArray settle();

    // Lets whatever has arrived be counted, reports bytes no request owns, and closes the link.
    void close();

    // Lets the link's notifications run for ms milliseconds, or until interrupted or lost.
    void idle(int ms);

    // Makes a wait in progress end early (Ctrl-C during a poll); the reply then is what came.
    void interrupt();
    bool interrupted() const { return interrupted_; }

private:
    void takeReceived();
    void reportUnowned();
    // settle(), with the late bytes reported as a warning.
    void settleAndReport();
    void wake();
    void throwIfLost();
    // One run of the event loop, until a notification or the deadline.
    void waitAtMost(const QDeadlineTimer& deadline);

    LinkSettings settings_;
    std::function<void(const QString&)> warn_;
    TFTDIUSB link_;
    QString serial_;
    QByteArray received_; // bytes not yet taken by a reply; bounded by kReceiveLimit
    qint64 droppedBytes_ = 0;
    // The request that timed out last, while its bytes are still owed: its module address,
    // command and owed bytes, and the timeout it had.
    RequestEngine requests_;
    int owedTimeoutMs_ = 0;
    bool lost_ = false;
    bool interrupted_ = false;
    bool opened_ = false;
    QEventLoop* waiting_ = nullptr;
};

// Bytes as "06 A5 00".
QString hexBytes(const std::vector<std::uint8_t>& bytes);
QString hexBytes(const QByteArray& bytes);

} // namespace varnek::cli
