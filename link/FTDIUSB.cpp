// TFTDIUSB: properties, adapter list, open and close sequences, line format, synchronous
// writes, and the notification handler that raises OnRxCount and OnDisconnect.
#include "link/FTDIUSB.h"

#include "link/LinkLog.h"
#include "link/LinkState.h"
#include "link/NotifyWindow.h"
#include "link/driver/D2XX.h"
#include "protocol/Line.h"

#include <QAbstractEventDispatcher>

#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

using varnek::link::Link;
using varnek::link::LinkState;

namespace {

// Taken from the user-interface thread only.
TLinkExceptionHandler& LinkExceptionHandler() {
    static TLinkExceptionHandler handler;
    return handler;
}

// Texts from the driver and the serial number handed to the open are cut to 49 characters.
constexpr std::size_t textLimit = 49;
constexpr std::uint32_t writeTimeLimit = 1000;

constexpr std::uint8_t WordLengthCode(TDataBits bits) {
    return bits == Data_Bits_8 ? FT_BITS_8 : FT_BITS_7;
}
constexpr std::uint8_t StopBitCode(TStopBits bits) {
    return bits == Stop_Bits_2 ? FT_STOP_BITS_2 : FT_STOP_BITS_1;
}
// The driver's code for each parity; nothing for a value that is none of them.
constexpr std::optional<std::uint8_t> ParityCode(TParity parity) {
    switch (parity) {
    case Parity_NONE:
        return FT_PARITY_NONE;
    case Parity_ODD:
        return FT_PARITY_ODD;
    case Parity_EVEN:
        return FT_PARITY_EVEN;
    case Parity_MARK:
        return FT_PARITY_MARK;
    case Parity_SPACE:
        return FT_PARITY_SPACE;
    }
    return std::nullopt;
}

// Starts one of the link's threads, counted by the notification window so that a close waits
// for it. When the thread cannot start (std::system_error) the count is left as it was.
std::thread StartCountedThread(varnek::link::NotifyWindow& window, void (*routine)()) {
    window.ThreadStarted();
    try {
        return std::thread(routine);
    } catch (...) {
        window.ThreadFinished();
        throw;
    }
}

// An open step whose failure the open goes on after, as the adapter may still work.
void NoteFailedStep(FT_STATUS status, const char* step) {
    if (status != FT_OK) qCDebug(lcLink) << "open:" << step << "failed (status" << status << "); going on";
}

} // namespace

void SetLinkExceptionHandler(TLinkExceptionHandler handler) {
    LinkExceptionHandler() = std::move(handler);
}

TFTDIUSB::TFTDIUSB(QObject* owner) : QObject(owner) {
    Device_Count();
    varnek::link::EmptyReceiveRing(false);
    varnek::link::EmptyTransmitRing(false);
    Link().RxNotified.store(false);
    Link().RxEventCount.store(0);
}

TFTDIUSB::~TFTDIUSB() {
    SetEnabled(false);
    if (Link().NotifyWindow == notifyWindow_) Link().NotifyWindow = nullptr;
    delete notifyWindow_;
}

QString TFTDIUSB::Device_Names() const {
    return deviceNames_;
}
void TFTDIUSB::SetDevice_Names(const QString&) {
    deviceNames_ = DeviceDescription(deviceNumber_);
}
QString TFTDIUSB::Device_Serial() const {
    return deviceSerial_;
}
void TFTDIUSB::SetDevice_Serial(const QString&) {
    deviceSerial_ = DeviceSerialNumber(deviceNumber_);
}
std::uint32_t TFTDIUSB::Device_Number() const {
    return deviceNumber_;
}

void TFTDIUSB::SetDevice_Number(std::uint32_t number) {
    deviceNumber_ = number;
    SetDevice_Names({});
    SetDevice_Serial({});
}

bool TFTDIUSB::Enabled() const {
    return enabled_;
}

void TFTDIUSB::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    if (enabled) {
        Open();
    } else {
        Close();
    }
}

std::int64_t TFTDIUSB::RxDataCount() const {
    return Link().Receive.count.load(std::memory_order_acquire);
}

void TFTDIUSB::SetRxDataCount(std::int64_t) {
    if (enabled_ && FT_Purge(Link().DeviceHandle, FT_PURGE_RX) != FT_OK)
        qCDebug(lcLink) << "the adapter's receive buffer could not be purged";
    varnek::link::EmptyReceiveRing(Link().ReceiveThreadHandle.joinable());
}

std::int64_t TFTDIUSB::TxDataCount() const {
    return Link().Transmit.count.load(std::memory_order_acquire);
}

void TFTDIUSB::SetTxDataCount(std::int64_t) {
    if (enabled_ && FT_Purge(Link().DeviceHandle, FT_PURGE_TX) != FT_OK)
        qCDebug(lcLink) << "the adapter's transmit buffer could not be purged";
    varnek::link::EmptyTransmitRing(Link().TransmitThreadHandle.joinable());
}

std::uint32_t TFTDIUSB::Device_Count() {
    if (FT_ListDevices(&cachedDeviceCount_, nullptr, FT_LIST_NUMBER_ONLY) != FT_OK) cachedDeviceCount_ = 0;
    return cachedDeviceCount_;
}

std::uint16_t TFTDIUSB::EEUA_Size() {
    if (!enabled_) return 0;
    const FT_HANDLE handle = Link().DeviceHandle;
    std::uint32_t size = 0;
    FT_EE_UASize(handle, &size);
    std::uint32_t countRead = 0;
    FT_EE_UARead(handle, userArea_, size < sizeof(userArea_) ? size : sizeof(userArea_), &countRead);
    return static_cast<std::uint16_t>(size);
}

std::uint32_t TFTDIUSB::Baudrate() const {
    return baudrate_;
}

void TFTDIUSB::SetBaudrate(std::uint32_t baudrate) {
    baudrate_ = baudrate;
    if (enabled_ && FT_SetBaudRate(Link().DeviceHandle, baudrate_) != FT_OK)
        qCDebug(lcLink) << "the baud rate" << baudrate_ << "could not be set";
}

TDataBits TFTDIUSB::WordLength() const {
    return wordLength_;
}

void TFTDIUSB::SetWordLength(TDataBits wordLength) {
    wordLength_ = wordLength;
    SendLineFormat();
}

TStopBits TFTDIUSB::StopBits() const {
    return stopBits_;
}

void TFTDIUSB::SetStopBits(TStopBits stopBits) {
    stopBits_ = stopBits;
    SendLineFormat();
}

TParity TFTDIUSB::Parity() const {
    return parity_;
}

bool TFTDIUSB::SetParity(TParity parity) {
    if (!ParityCode(parity)) {
        qCDebug(lcLink) << "refused the unknown parity" << int(parity) << "; the line keeps its parity";
        return false;
    }
    parity_ = parity;
    return SendLineFormat();
}

std::uint32_t TFTDIUSB::RxEventCount() const {
    return Link().RxEventCount.load();
}
void TFTDIUSB::SetRxEventCount(std::uint32_t count) {
    Link().RxEventCount.store(count);
}
bool TFTDIUSB::RxNotified() const {
    return Link().RxNotified.load();
}

bool TFTDIUSB::SendLineFormat() {
    if (!enabled_) return true;
    // parity_ holds only values SetParity accepted.
    if (FT_SetDataCharacteristics(Link().DeviceHandle, WordLengthCode(wordLength_), StopBitCode(stopBits_),
                                  ParityCode(parity_).value_or(FT_PARITY_NONE)) != FT_OK) {
        qCDebug(lcLink) << "the line format could not be set, or bytes written before it were purged unsent";
        return false;
    }
    return true;
}

QString TFTDIUSB::ListedText(std::uint32_t Index, std::uint32_t flags) {
    if (cachedDeviceCount_ == 0 || Index >= cachedDeviceCount_) return {};
    char buffer[FT_LIST_TEXT_SIZE] = {};
    if (FT_ListDevices(reinterpret_cast<void*>(static_cast<std::uintptr_t>(Index)), buffer, flags) != FT_OK) {
        return {};
    }
    buffer[textLimit] = '\0';
    return QString::fromUtf8(buffer, static_cast<qsizetype>(std::strlen(buffer)));
}

QString TFTDIUSB::DeviceDescription(std::uint32_t Index) {
    return ListedText(Index, FT_LIST_BY_INDEX | FT_OPEN_BY_DESCRIPTION);
}

QString TFTDIUSB::DeviceSerialNumber(std::uint32_t Index) {
    return ListedText(Index, FT_LIST_BY_INDEX | FT_OPEN_BY_SERIAL_NUMBER);
}

void TFTDIUSB::Open() {
    if (deviceSerial_.isEmpty()) {
        qCDebug(lcLink) << "open: no adapter chosen (empty serial number)";
        return;
    }
    const QByteArray serial = deviceSerial_.toUtf8().left(textLimit);
    const FT_HANDLE handle =
        FT_W32_CreateFile(serial.constData(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FT_OPEN_BY_SERIAL_NUMBER, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        qCDebug(lcLink) << "open: the adapter" << serial.constData() << "cannot be opened";
        return;
    }
    LinkState& link = Link();
    link.DeviceHandle = handle;

    NoteFailedStep(FT_SetUSBParameters(handle, 65536, 65536), "setting the USB transfer sizes");
    NoteFailedStep(FT_SetLatencyTimer(handle, varnek::adapterLatencyTimerMs), "setting the latency timer");
    FTDCB state{};
    if (!FT_W32_GetCommState(handle, &state))
        qCDebug(lcLink) << "open: reading the line state failed; going on";
    state.BaudRate = 500000;
    state.ByteSize = 8;
    state.Parity = FT_PARITY_NONE;
    state.StopBits = ONE5STOPBITS;
    if (!FT_W32_SetCommState(handle, &state))
        qCDebug(lcLink) << "open: setting the line state failed; going on";
    NoteFailedStep(FT_SetBaudRate(handle, baudrate_), "setting the baud rate");
    FTTIMEOUTS timeouts{0xFFFFFFFF, 4, 0, 0, 0};
    if (!FT_W32_SetCommTimeouts(handle, &timeouts)) {
        qCDebug(lcLink) << "open: setting the time-outs failed (error" << FT_W32_GetLastError(handle)
                        << "); the adapter is closed again";
        FT_W32_CloseHandle(handle);
        return;
    }
    NoteFailedStep(FT_Purge(handle, FT_PURGE_RX | FT_PURGE_TX), "purging the adapter's buffers");

    if (notifyWindow_ == nullptr) {
        try {
            notifyWindow_ = new varnek::link::NotifyWindow([this](int code) { LinkWndProc(code); }, this);
        } catch (const std::exception& error) {
            qCDebug(lcLink) << "open: the notification window cannot be made (" << error.what()
                            << "); the adapter is closed again";
            FT_W32_CloseHandle(handle);
            return;
        }
        // The user-interface thread's loops tell when they are about to wait for events.
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &TFTDIUSB::ServeLoopAtLimit);
    }
    link.NotifyWindow = notifyWindow_;

    link.LinkRunning.store(true);
    try {
        link.ReceiveThreadHandle = StartCountedThread(*notifyWindow_, varnek::link::ReceiveThread);
        // Nothing fills the transmit ring (WriteData writes straight to the adapter), so this
        // thread idles; it is kept because the component's open, close, device-error handling and
        // TxDataCount are defined over both threads (LinkEngine.cpp, TransmitThread).
        link.TransmitThreadHandle = StartCountedThread(*notifyWindow_, varnek::link::TransmitThread);
    } catch (const std::system_error& error) {
        qCDebug(lcLink) << "open: a link thread cannot start (" << error.what()
                        << "); the adapter is closed again";
        link.LinkRunning.store(false);
        notifyWindow_->WaitForThreads([this](int code) { DropNotification(code); });
        if (link.ReceiveThreadHandle.joinable()) link.ReceiveThreadHandle.join();
        FT_W32_CloseHandle(handle);
        return;
    }
    // The receive thread raises its own priority as it starts.
    enabled_ = true;
}

void TFTDIUSB::Close() {
    LinkState& link = Link();
    link.LinkRunning.store(false);
    // A thread may be waiting for this thread to take up a notification: release such
    // senders while waiting, or the close would wait for a thread that waits for it.
    if (notifyWindow_ != nullptr) notifyWindow_->WaitForThreads([this](int code) { DropNotification(code); });
    if (link.ReceiveThreadHandle.joinable()) link.ReceiveThreadHandle.join();
    if (link.TransmitThreadHandle.joinable()) link.TransmitThreadHandle.join();
    FT_W32_CloseHandle(link.DeviceHandle);
    // Only now does the driver let go of every request it was given.
    varnek::link::FreeAbandonedRequests();
    enabled_ = false;
}

// A notification released by a close is not handled: the link it spoke of is going away.
// Clearing RxNotified lets the next stored bytes announce themselves after a new open.
void TFTDIUSB::DropNotification(int code) {
    if (code == varnek::link::linkNotifyData) Link().RxNotified.store(false);
}

std::int32_t TFTDIUSB::WriteData(std::int32_t Count, const void* Data) {
    if (!enabled_) {
        qCDebug(lcLink) << "write of" << Count << "bytes refused: the adapter is not open";
        return 0;
    }
    if (Count < 0 || (Data == nullptr && Count > 0)) {
        qCDebug(lcLink) << "write refused: no bytes given (count" << Count << ")";
        return 0;
    }
    // The bytes travel in the request's own buffer: a write given up on may still be read
    // by the driver after the caller's bytes are gone.
    std::unique_ptr<varnek::link::Request> request;
    try {
        request = std::make_unique<varnek::link::Request>();
        const auto* bytes = static_cast<const std::uint8_t*>(Data);
        request->buffer.assign(bytes, bytes + Count);
    } catch (const std::bad_alloc&) {
        qCDebug(lcLink) << "write of" << Count << "bytes refused: no memory for its request";
        return 0;
    }
    const FT_HANDLE handle = Link().DeviceHandle;
    std::uint32_t written = 0;
    if (FT_W32_WriteFile(handle, request->buffer.data(), static_cast<std::uint32_t>(Count), &written,
                         &request->overlapped)) {
        return static_cast<std::int32_t>(written);
    }
    if (const std::uint32_t error = FT_W32_GetLastError(handle); error != ERROR_IO_PENDING) {
        qCDebug(lcLink) << "write of" << Count << "bytes refused by the driver (error" << error << ")";
        return 0;
    }
    if (!request->event.Wait(writeTimeLimit)) {
        qCDebug(lcLink) << "write of" << Count << "bytes not done within" << writeTimeLimit
                        << "ms; cancelled";
        // Waited for at most cancelWaitLimit more (link/LinkState.h); a request the driver
        // still holds then is kept until the adapter is closed.
        varnek::link::EndCancelledRequest(handle, request);
        return 0;
    }
    if (!FT_W32_GetOverlappedResult(handle, &request->overlapped, &written, false)) {
        qCDebug(lcLink) << "write of" << Count << "bytes failed (error" << FT_W32_GetLastError(handle) << ")";
        return 0;
    }
    return static_cast<std::int32_t>(written);
}

std::uint32_t TFTDIUSB::ReadData(std::uint32_t Count, void* Buffer) {
    return varnek::link::ReadReceived(Count, Buffer);
}

void TFTDIUSB::LinkWndProc(int code) {
    try {
        if (!enabled_) {
            // Nothing to serve; leaving the flag set would silence every later notification.
            if (code == varnek::link::linkNotifyData) Link().RxNotified.store(false);
            return;
        }
        if (code == varnek::link::linkNotifyData) {
            ServeData();
        } else if (code == varnek::link::linkNotifyLost) {
            if (OnDisconnect) {
                SetEnabled(false);
                OnDisconnect(this);
            }
        }
    } catch (const std::exception& error) {
        if (code == varnek::link::linkNotifyData) Link().RxNotified.store(false);
        if (LinkExceptionHandler()) LinkExceptionHandler()(error, this);
    } catch (...) {
        if (code == varnek::link::linkNotifyData) Link().RxNotified.store(false);
    }
}

namespace {

bool EnoughWaiting(const LinkState& link) {
    const std::uint32_t threshold = link.RxEventCount.load();
    return threshold != 0 && link.Receive.count.load() >= threshold;
}

} // namespace

void TFTDIUSB::ServeData() {
    LinkState& link = Link();
    struct Counted {
        TFTDIUSB& owner;
        Serve serve;
        explicit Counted(TFTDIUSB& component) : owner(component), serve{component.innermostServe_} {
            ++owner.servesRunning_;
            owner.innermostServe_ = &serve;
        }
        ~Counted() {
            --owner.servesRunning_;
            owner.innermostServe_ = serve.outer;
        }
    } counted(*this);
    for (;;) {
        // A serve nested in a handler's message pump may have taken every byte meanwhile: the
        // count is tested before each call, so no call finds nothing and none takes a byte twice.
        if (OnRxCount) {
            while (EnoughWaiting(link)) {
                counted.serve.handlerRearmed = false;
                OnRxCount(this);
            }
        }
        link.RxNotified.store(false);
        // Bytes stored while the loop ran either are seen here or announced by the receive
        // thread, which tests the flag after counting them.
        if (!OnRxCount || !EnoughWaiting(link) || link.RxNotified.exchange(true)) return;
    }
}

void TFTDIUSB::rearmRxNotification() {
    if (innermostServe_ != nullptr) innermostServe_->handlerRearmed = true;
    if (servesRunning_ >= nestedServeLimit) return;
    AnnounceWaitingData();
}

void TFTDIUSB::ServeLoopAtLimit() {
    // Runs whenever a loop on the user-interface thread is about to wait for events. Below the
    // limit the handler's rearm has announced the bytes already; at the limit a loop that waits
    // can only have been opened inside the innermost handler's pump, after it had finished with
    // its bytes, and the bytes that wait or come are served in that loop, one call deeper.
    if (servesRunning_ < nestedServeLimit || innermostServe_ == nullptr || !innermostServe_->handlerRearmed)
        return;
    AnnounceWaitingData();
}

void TFTDIUSB::AnnounceWaitingData() {
    if (!enabled_ || notifyWindow_ == nullptr) return;
    LinkState& link = Link();
    // From here on the receive thread announces what it stores; what already waits is announced
    // here, and either announcement is served by the next processing of events.
    link.RxNotified.store(false);
    if (EnoughWaiting(link) && !link.RxNotified.exchange(true))
        notifyWindow_->Post(varnek::link::linkNotifyData);
}
