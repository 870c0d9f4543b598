// The recording driver of the tests: keeps every call and answers as configured.
#include "testing/RecordingDriver.h"

#include <algorithm>
#include <cstring>

using varnek::driver::completeRequest;
using varnek::driver::refuse;
using varnek::driver::startRequest;

namespace {

// The driver's parity code as the link's; the recording driver's one place where they meet.
TParity LinkParity(std::uint8_t parity) {
    // The number passes through unchanged, so this holds only while the driver's codes and TParity
    // give each parity the same value.
    return static_cast<TParity>(parity);
}

} // namespace

// The open adapter: every call goes to the recording driver, which keeps the state.
class RecordingDriver::Adapter final : public varnek::driver::OpenAdapter {
public:
    // Holds a reference only, so the RecordingDriver must outlive every adapter that Open() hands
    // out.
    explicit Adapter(RecordingDriver& driver) : driver_(driver) {}
    bool Read(void* buffer, std::uint32_t count, std::uint32_t* countRead, OVERLAPPED* overlapped) override {
        return driver_.ReadFile(buffer, count, countRead, overlapped);
    }
    bool Write(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
               OVERLAPPED* overlapped) override {
        return driver_.WriteFile(buffer, count, countWritten, overlapped);
    }
    bool GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) override {
        return driver_.GetOverlappedResult(overlapped, count, wait);
    }
    bool CancelIo() override { return driver_.CancelIo(); }
    bool GetCommState(FTDCB* state) override { return driver_.GetCommState(state); }
    bool SetCommState(const FTDCB& state) override { return driver_.SetCommState(state); }
    bool SetCommTimeouts(const FTTIMEOUTS& timeouts) override { return driver_.SetCommTimeouts(timeouts); }
    FT_STATUS SetUSBParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) override {
        return driver_.SetUSBParameters(inTransferSize, outTransferSize);
    }
    FT_STATUS SetLatencyTimer(std::uint8_t milliseconds) override {
        return driver_.SetLatencyTimer(milliseconds);
    }
    FT_STATUS SetBaudRate(std::uint32_t baudRate) override { return driver_.SetBaudRate(baudRate); }
    FT_STATUS SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                     std::uint8_t parity) override {
        return driver_.SetDataCharacteristics(wordLength, stopBits, parity);
    }
    FT_STATUS Purge(std::uint32_t mask) override { return driver_.Purge(mask); }
    FT_STATUS EEUASize(std::uint32_t* size) override { return driver_.EEUASize(size); }
    FT_STATUS EEUARead(std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) override {
        return driver_.EEUARead(buffer, size, countRead);
    }
    void Close() override { driver_.Close(); }

private:
    RecordingDriver& driver_;
};

// InstallBackends hands back the backends it replaces, kept here for the destructor. The thread
// that runs this constructor is the one CallsOfThisThread() reports on.
RecordingDriver::RecordingDriver()
    : previous_(varnek::driver::InstallBackends({this})), creatingThread_(std::this_thread::get_id()) {}

// Reinstalls the list the constructor received. Drivers with overlapping lifetimes must therefore
// end in reverse order of creation, or a later destructor would put back a driver that no longer
// exists.
RecordingDriver::~RecordingDriver() {
    varnek::driver::InstallBackends(previous_);
}

// The default of commState, which GetCommState() hands out until a test replaces it. Fields not
// set here stay zero.
FTDCB RecordingDriver::InitialCommState() {
    FTDCB state{};
    state.DCBlength = sizeof(FTDCB);
    state.BaudRate = 9600;
    state.fBinary = 1;
    state.fDtrControl = 1;
    state.fRtsControl = 1;
    state.XonLim = 2048;
    state.XoffLim = 512;
    state.ByteSize = 7;
    state.Parity = 2;
    state.StopBits = 2;
    state.XonChar = 0x11;
    state.XoffChar = 0x13;
    state.EofChar = 0x1A;
    state.wReserved1 = 0x5A5A;
    return state;
}

// The caller must hold mutex_, which is not recursive, and must be on the thread that made the
// driver call, because the thread is compared here and stored as a flag.
void RecordingDriver::RecordLocked(const QString& text) {
    calls_.push_back({text, std::this_thread::get_id() == creatingThread_});
}

QStringList RecordingDriver::Calls() const {
    std::lock_guard lock(mutex_);
    QStringList texts;
    for (const auto& call : calls_)
        texts << call.text;
    return texts;
}

QStringList RecordingDriver::CallsOfThisThread() const {
    std::lock_guard lock(mutex_);
    QStringList texts;
    for (const auto& call : calls_) {
        if (call.onCreatingThread) texts << call.text;
    }
    return texts;
}

void RecordingDriver::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    wire_.clear();
    // This is an index into wire_ and must fall with it. Left at 5 while the new wire holds 3
    // characters, it would make SetDataCharacteristics() see nothing written since the last line
    // change.
    wireAtLineChange_ = 0;
}

// Returns a copy taken under the lock, so a test can walk it while the link's threads go on
// writing.
std::vector<RecordingDriver::WireCharacter> RecordingDriver::Wire() const {
    std::lock_guard lock(mutex_);
    return wire_;
}

FTDCB RecordingDriver::LastCommState() const {
    std::lock_guard lock(mutex_);
    return lastCommState_;
}

bool RecordingDriver::ReadPending() const {
    std::lock_guard lock(mutex_);
    return pendingRead_.waiting();
}

std::size_t RecordingDriver::Buffered() const {
    std::lock_guard lock(mutex_);
    return received_.Size();
}

// Needs mutex_ held. Once unplugged, the pending read ends with the device error even if received_
// holds bytes.
void RecordingDriver::CompleteReadLocked() {
    if (unplugged_)
        pendingRead_.end(ERROR_DEVICE_NOT_CONNECTED);
    else
        pendingRead_.serve(received_);
}

void RecordingDriver::Feed(const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    // A deep copy: the caller's array stays the caller's, whatever thread it lives on.
    received_.Append(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    // Comes after the append, so that a waiting read is served from the bytes just fed.
    CompleteReadLocked();
}

void RecordingDriver::Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    // Open() clears unplugged_ but not this flag: after an unplug and a new Open(), writes are
    // taken again, while reads stay refused until the test resets refuseReads.
    refuseReads = true;
    CompleteReadLocked();
}

std::vector<varnek::driver::ListedAdapter> RecordingDriver::List() {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("List()"));
    std::vector<varnek::driver::ListedAdapter> listed;
    // The call is already recorded, so a failed listing still shows in Calls() and looks to the
    // caller like an empty one.
    if (failList) return listed;
    for (const Device& device : devices)
        listed.push_back({device.description, device.serial});
    return listed;
}

std::unique_ptr<varnek::driver::OpenAdapter> RecordingDriver::Open(const std::string& serial) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("Open(%1)").arg(QString::fromStdString(serial)));
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&serial](const Device& device) { return device.serial == serial; });
    // A serial number must be in devices to open. The attempt is recorded either way, and a failed
    // one leaves the state of the earlier session untouched.
    if (failOpen || !listed || failOpenSerials.count(serial) != 0) return nullptr;
    // A successful open starts with the adapter plugged in, an empty receive store and no parity.
    // The recorded calls and the wire carry over, so a test can follow several sessions in one
    // record.
    unplugged_ = false;
    received_.Clear();
    parityInForce_ = Parity_NONE;
    return std::make_unique<Adapter>(*this);
}

// Only records the call; buffered bytes and pending requests stay as they are.
bool RecordingDriver::Close() {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_CloseHandle()"));
    return true;
}

bool RecordingDriver::ReadFile(void* buffer, std::uint32_t count, std::uint32_t* countRead,
                               OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_ReadFile(%1)").arg(count));
    // The count may be null here, and it is zeroed before any refusal so that a refused read
    // reports no bytes.
    if (countRead != nullptr) *countRead = 0;
    if (refuseReads || unplugged_) return refuse(ERROR_DEVICE_NOT_CONNECTED);
    return pendingRead_.start(received_, buffer, count, countRead, overlapped);
}

bool RecordingDriver::WriteFile(const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                                OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    QStringList hex;
    // Each byte becomes two digits padded with zero: the bytes 1 and 171 are recorded as
    // FT_W32_WriteFile(2:01 AB).
    for (std::uint32_t i = 0; i < count; ++i)
        hex << QStringLiteral("%1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
    RecordLocked(QStringLiteral("FT_W32_WriteFile(%1:%2)").arg(count).arg(hex.join(' ')));
    *countWritten = 0;
    // An unplugged adapter refuses whatever writeAnswer says. The attempt is in the call record,
    // but none of its bytes reach the wire.
    if (writeAnswer == WriteAnswer::Refuse || unplugged_) return refuse(ERROR_DEVICE_NOT_CONNECTED);
    if (writeAnswer == WriteAnswer::NeverComplete || writeAnswer == WriteAnswer::NeverEnds) {
        startRequest(overlapped);
        // CancelIo() finishes just the writes listed here. Leaving a NeverEnds write out is what
        // keeps it unfinished after a cancel; both kinds look the same to the caller until then.
        if (writeAnswer == WriteAnswer::NeverComplete) pendingWrites_.push_back(overlapped);
        return refuse(ERROR_IO_PENDING);
    }
    // With count 5 and writeCount 3, three bytes go on the wire and the request reports 3. The
    // default writeCount leaves count as it is.
    const std::uint32_t done = std::min(count, writeCount);
    for (std::uint32_t i = 0; i < done; ++i)
        wire_.push_back({bytes[i], parityInForce_});
    // The request is finished before the answer is chosen. A Pending write thus returns
    // ERROR_IO_PENDING with a written count of 0, and the caller learns the real count from the
    // request.
    completeRequest(overlapped, ERROR_SUCCESS, done);
    if (writeAnswer == WriteAnswer::Pending) return refuse(ERROR_IO_PENDING);
    *countWritten = done;
    return true;
}

bool RecordingDriver::GetOverlappedResult(OVERLAPPED* overlapped, std::uint32_t* count, bool wait) {
    {
        // The scope ends the lock before requestResult(), which is given the mutex itself. Holding
        // it through a wait would block Feed(), Unplug() and CancelIo(), the calls that could end
        // the request.
        std::lock_guard lock(mutex_);
        RecordLocked(QStringLiteral("FT_W32_GetOverlappedResult(%1)").arg(wait ? 1 : 0));
    }
    return varnek::driver::requestResult(mutex_, overlapped, count, wait);
}

bool RecordingDriver::CancelIo() {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_CancelIo()"));
    pendingRead_.end(ERROR_OPERATION_ABORTED);
    for (OVERLAPPED* write : pendingWrites_)
        completeRequest(write, ERROR_OPERATION_ABORTED, 0);
    // The requests belong to the callers, who may release them once they are completed, so a
    // second cancel must not reach them again.
    pendingWrites_.clear();
    return true;
}

bool RecordingDriver::GetCommState(FTDCB* state) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_GetCommState()"));
    *state = commState;
    return true;
}

bool RecordingDriver::SetCommState(const FTDCB& state) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_SetCommState(%1,%2,%3,%4)")
                     .arg(state.BaudRate)
                     .arg(state.ByteSize)
                     .arg(state.Parity)
                     .arg(state.StopBits));
    // Kept apart from commState: GetCommState() goes on reporting what the test configured, not
    // what the link set.
    lastCommState_ = state;
    // Applies to characters written from now on. Unlike SetDataCharacteristics(), this leaves
    // wireAtLineChange_ alone and purges nothing.
    parityInForce_ = LinkParity(state.Parity);
    return true;
}

bool RecordingDriver::SetCommTimeouts(const FTTIMEOUTS& timeouts) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_SetCommTimeouts(%1,%2,%3,%4,%5)")
                     .arg(timeouts.ReadIntervalTimeout)
                     .arg(timeouts.ReadTotalTimeoutMultiplier)
                     .arg(timeouts.ReadTotalTimeoutConstant)
                     .arg(timeouts.WriteTotalTimeoutMultiplier)
                     .arg(timeouts.WriteTotalTimeoutConstant));
    // refuse() runs only when failTimeouts is set; otherwise the answer is yes.
    return !failTimeouts || refuse(ERROR_INVALID_PARAMETER);
}

FT_STATUS RecordingDriver::SetUSBParameters(std::uint32_t inTransferSize, std::uint32_t outTransferSize) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_SetUSBParameters(%1,%2)").arg(inTransferSize).arg(outTransferSize));
    return FT_OK;
}

FT_STATUS RecordingDriver::SetLatencyTimer(std::uint8_t milliseconds) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_SetLatencyTimer(%1)").arg(milliseconds));
    return FT_OK;
}

FT_STATUS RecordingDriver::SetBaudRate(std::uint32_t baudRate) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_SetBaudRate(%1)").arg(baudRate));
    return FT_OK;
}

FT_STATUS RecordingDriver::SetDataCharacteristics(std::uint8_t wordLength, std::uint8_t stopBits,
                                                  std::uint8_t parity) {
    std::lock_guard lock(mutex_);
    RecordLocked(
        QStringLiteral("FT_SetDataCharacteristics(%1,%2,%3)").arg(wordLength).arg(stopBits).arg(parity));
    parityInForce_ = LinkParity(parity);
    // With the mark at 4 and 6 characters on the wire, a purge cuts the wire back to 4 and answers
    // FT_IO_ERROR. Without lineChangesPurge all 6 stay, the mark moves to 6 and the answer is
    // FT_OK. If nothing was written since the mark, the answer is FT_OK in both cases.
    const bool purge = lineChangesPurge && wire_.size() > wireAtLineChange_;
    if (purge) wire_.resize(wireAtLineChange_);
    // Taken after the cut, so the mark never points past the end of the wire.
    wireAtLineChange_ = wire_.size();
    return purge ? FT_IO_ERROR : FT_OK;
}

FT_STATUS RecordingDriver::Purge(std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_Purge(%1)").arg(mask));
    // Only the receive bit has an effect: the wire and a pending read are left alone under any
    // mask.
    if ((mask & FT_PURGE_RX) != 0) received_.Clear();
    return FT_OK;
}

FT_STATUS RecordingDriver::EEUASize(std::uint32_t* size) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_EE_UASize()"));
    *size = userAreaSize;
    return FT_OK;
}

FT_STATUS RecordingDriver::EEUARead(std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_EE_UARead(%1)").arg(size));
    // Fills the whole requested size whatever userAreaSize says, so the buffer must hold size
    // bytes.
    std::memset(buffer, 0xA5, size);
    *countRead = size;
    return FT_OK;
}
