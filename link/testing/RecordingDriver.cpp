// The recording driver of the tests: keeps every call and answers as configured.
#include "link/testing/RecordingDriver.h"

#include <algorithm>
#include <cstring>

namespace {

// Stands in for the FTDI driver while an instance lives, with device, line and overlapped I/O
// state held in memory under one mutex. Bytes a test passes to Feed either complete the read that
// ReadFile left pending or wait in received_ for the next one. Written bytes land in wire_, each
// paired with the parity in force at that moment, which SetCommState and SetDataCharacteristics
// change. Overlapped calls finish by filling in the caller's OVERLAPPED and then setting its
// event, which GetOverlappedResult waits for. The handle value is the same for every open, and the
// calls ignore the handle they are given.
FT_HANDLE const kHandle = reinterpret_cast<FT_HANDLE>(std::uintptr_t{1});

QString Hex(std::uint32_t value) {
    return QStringLiteral("0x%1").arg(value, 0, 16);
}

// A false return covers both a real failure and an operation still under way; the caller tells
// them apart by the last error, where ERROR_IO_PENDING means started.
bool Refuse(std::uint32_t code) {
    varnek::driver::SetLastError(code);
    return false;
}

} // namespace

// Installing returns the driver that was in place, which the destructor puts back. Nested
// instances must therefore be destroyed in the reverse order of their construction.
RecordingDriver::RecordingDriver()
    : previous_(varnek::driver::InstallDriver(this)), creatingThread_(std::this_thread::get_id()) {}

RecordingDriver::~RecordingDriver() {
    varnek::driver::InstallDriver(previous_);
}

// Fields not assigned here are zero from the value initialisation.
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

// The caller must hold mutex_. The thread is compared at the moment of the call, so
// CallsOfThisThread means the thread that constructed the driver, not the one asking.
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

// Forgets only the history: buffered input, a pending read and the parity in force stay as they
// are.
void RecordingDriver::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    wire_.clear();
}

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
    return pendingRead_ != nullptr;
}

std::size_t RecordingDriver::Buffered() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(received_.size());
}

// Ends the pending read if there is a reason to, with mutex_ held by the caller. Returns false
// when no read waits or there is nothing to deliver. A read of 4 that meets 6 buffered bytes takes
// 4 and leaves 2 for the next ReadFile.
bool RecordingDriver::CompleteReadLocked() {
    if (pendingRead_ == nullptr) return false;
    // Tested before the buffer, so an unplugged adapter fails the read even if bytes are still
    // waiting.
    if (unplugged_) {
        pendingRead_->Internal = ERROR_DEVICE_NOT_CONNECTED;
        pendingRead_->InternalHigh = 0;
    } else {
        if (received_.isEmpty()) return false;
        const auto taken = std::min<std::uint32_t>(readCount_, static_cast<std::uint32_t>(received_.size()));
        std::memcpy(readBuffer_, received_.constData(), taken);
        received_.remove(0, taken);
        pendingRead_->Internal = ERROR_SUCCESS;
        pendingRead_->InternalHigh = taken;
    }
    // The result fields are filled in before the event is set, because a waiter woken by it goes
    // on to read them.
    OVERLAPPED* done = pendingRead_;
    pendingRead_ = nullptr;
    done->hEvent->Set();
    return true;
}

// Completes at most one read; what that read does not take, or what arrives while none is pending,
// stays buffered.
void RecordingDriver::Feed(const QByteArray& bytes) {
    std::lock_guard lock(mutex_);
    // A deep copy: the caller's array stays the caller's, whatever thread it lives on.
    received_.append(bytes.constData(), bytes.size());
    CompleteReadLocked();
}

void RecordingDriver::Unplug() {
    std::lock_guard lock(mutex_);
    unplugged_ = true;
    // CreateFile clears unplugged_ but not this flag, so reads stay refused after a reopen until
    // the flag is reset.
    refuseReads = true;
    CompleteReadLocked();
}

FT_STATUS RecordingDriver::ListDevices(void* arg1, void* arg2, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    if (flags == FT_LIST_NUMBER_ONLY) {
        RecordLocked(QStringLiteral("FT_ListDevices(count,%1)").arg(Hex(flags)));
        if (failList) return FT_OTHER_ERROR;
        *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(devices.size());
        return FT_OK;
    }
    // Outside the count request, arg1 is not a pointer to anything: the index itself travels in
    // the pointer value.
    const auto index = reinterpret_cast<std::uintptr_t>(arg1);
    RecordLocked(QStringLiteral("FT_ListDevices(%1,%2)").arg(index).arg(Hex(flags)));
    if (failList || index >= devices.size()) return FT_DEVICE_NOT_FOUND;
    const std::string& text =
        (flags & FT_OPEN_BY_DESCRIPTION) != 0 ? devices[index].description : devices[index].serial;
    // Leaves room for the terminating zero: a text of exactly FT_LIST_TEXT_SIZE characters loses
    // its last one.
    const std::size_t length = std::min<std::size_t>(text.size(), FT_LIST_TEXT_SIZE - 1);
    std::memcpy(arg2, text.data(), length);
    static_cast<char*>(arg2)[length] = '\0';
    return FT_OK;
}

FT_HANDLE RecordingDriver::CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode,
                                      std::uint32_t creation, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_CreateFile(%1,%2,%3,%4,%5)")
                     .arg(QString::fromUtf8(name), Hex(access))
                     .arg(shareMode)
                     .arg(creation)
                     .arg(Hex(flags)));
    const std::string serial(name);
    const bool listed = std::any_of(devices.begin(), devices.end(),
                                    [&serial](const Device& device) { return device.serial == serial; });
    // An open fails for all devices through failOpen, for single ones through failOpenSerials, and
    // for a serial that devices does not contain.
    if (failOpen || !listed || failOpenSerials.count(serial) != 0) {
        varnek::driver::SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return INVALID_HANDLE_VALUE;
    }
    // A successful open starts with an empty input buffer and no parity, so nothing received over
    // an earlier open is read on this one.
    unplugged_ = false;
    received_.clear();
    parityInForce_ = Parity_NONE;
    return kHandle;
}

bool RecordingDriver::CloseHandle(FT_HANDLE) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_CloseHandle()"));
    return true;
}

bool RecordingDriver::ReadFile(FT_HANDLE, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                               OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_ReadFile(%1)").arg(count));
    *countRead = 0;
    if (refuseReads || unplugged_) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
    // Buffered bytes complete the read at once, even if fewer than asked for: a read of 10 with 3
    // buffered returns 3.
    if (!received_.isEmpty()) {
        const auto taken = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(received_.size()));
        std::memcpy(buffer, received_.constData(), taken);
        received_.remove(0, taken);
        *countRead = taken;
        overlapped->Internal = ERROR_SUCCESS;
        overlapped->InternalHigh = taken;
        overlapped->hEvent->Set();
        return true;
    }
    // Only the pointers are kept, so the buffer and the OVERLAPPED must outlive the read until it
    // completes or is cancelled. There is one slot: a further pending read takes the place of this
    // one.
    readBuffer_ = static_cast<std::uint8_t*>(buffer);
    readCount_ = count;
    pendingRead_ = overlapped;
    overlapped->Internal = OVERLAPPED_STATUS_PENDING;
    // Without the reset, an event left set by an earlier operation would end the wait before any
    // byte came.
    overlapped->hEvent->Reset();
    return Refuse(ERROR_IO_PENDING);
}

bool RecordingDriver::WriteFile(FT_HANDLE, const void* buffer, std::uint32_t count,
                                std::uint32_t* countWritten, OVERLAPPED* overlapped) {
    std::lock_guard lock(mutex_);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    QStringList hex;
    // Two upper-case digits per byte: the bytes 5 and 160 are recorded as FT_W32_WriteFile(2:05
    // A0).
    for (std::uint32_t i = 0; i < count; ++i)
        hex << QStringLiteral("%1").arg(bytes[i], 2, 16, QChar('0')).toUpper();
    RecordLocked(QStringLiteral("FT_W32_WriteFile(%1:%2)").arg(count).arg(hex.join(' ')));
    *countWritten = 0;
    if (writeAnswer == WriteAnswer::Refuse) return Refuse(ERROR_DEVICE_NOT_CONNECTED);
    // Neither answer puts anything on the wire. A NeverComplete write is remembered so that
    // CancelIo can end it; a NeverEnds write is not, and stays pending even after a cancel.
    if (writeAnswer == WriteAnswer::NeverComplete || writeAnswer == WriteAnswer::NeverEnds) {
        overlapped->Internal = OVERLAPPED_STATUS_PENDING;
        overlapped->hEvent->Reset();
        if (writeAnswer == WriteAnswer::NeverComplete) pendingWrites_.push_back(overlapped);
        return Refuse(ERROR_IO_PENDING);
    }
    // writeCount caps the write to imitate a short one: with count 5 and writeCount 3, three bytes
    // reach the wire and 3 is reported.
    const std::uint32_t done = std::min(count, writeCount);
    for (std::uint32_t i = 0; i < done; ++i)
        wire_.push_back({bytes[i], parityInForce_});
    overlapped->Internal = ERROR_SUCCESS;
    overlapped->InternalHigh = done;
    overlapped->hEvent->Set();
    // The write is already finished here, but the caller is told it is pending and must fetch the
    // count through GetOverlappedResult.
    if (writeAnswer == WriteAnswer::Pending) return Refuse(ERROR_IO_PENDING);
    *countWritten = done;
    return true;
}

bool RecordingDriver::GetOverlappedResult(FT_HANDLE, OVERLAPPED* overlapped, std::uint32_t* count,
                                          bool wait) {
    std::unique_lock lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_GetOverlappedResult(%1)").arg(wait ? 1 : 0));
    if (wait) {
        // The mutex is released for the wait because Feed, Unplug and CancelIo need it to complete
        // the operation. The wait has no overall limit and repeats until the event is set.
        lock.unlock();
        while (!overlapped->hEvent->Wait(1000)) {
        }
        lock.lock();
    }
    // While the operation is pending, count is left untouched. A failed or cancelled one does
    // write count, then reports its stored code as the last error.
    if (overlapped->Internal == OVERLAPPED_STATUS_PENDING) return Refuse(ERROR_IO_INCOMPLETE);
    *count = static_cast<std::uint32_t>(overlapped->InternalHigh);
    if (overlapped->Internal != ERROR_SUCCESS)
        return Refuse(static_cast<std::uint32_t>(overlapped->Internal));
    return true;
}

bool RecordingDriver::CancelIo(FT_HANDLE) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_CancelIo()"));
    auto cancel = [](OVERLAPPED* overlapped) {
        overlapped->Internal = ERROR_OPERATION_ABORTED;
        overlapped->InternalHigh = 0;
        overlapped->hEvent->Set();
    };
    if (pendingRead_ != nullptr) cancel(pendingRead_);
    pendingRead_ = nullptr;
    for (OVERLAPPED* write : pendingWrites_)
        cancel(write);
    // Cancelled operations are forgotten, since their OVERLAPPED structures belong to the caller
    // and may be gone by the next cancel.
    pendingWrites_.clear();
    return true;
}

// Hands out the configured commState; what SetCommState receives goes to lastCommState_ and does
// not show up here.
bool RecordingDriver::GetCommState(FT_HANDLE, FTDCB* state) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_GetCommState()"));
    *state = commState;
    return true;
}

bool RecordingDriver::SetCommState(FT_HANDLE, const FTDCB* state) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_SetCommState(%1,%2,%3,%4)")
                     .arg(state->BaudRate)
                     .arg(state->ByteSize)
                     .arg(state->Parity)
                     .arg(state->StopBits));
    lastCommState_ = *state;
    // Affects only characters written from now on; those already in wire_ keep their parity.
    parityInForce_ = static_cast<TParity>(state->Parity);
    return true;
}

bool RecordingDriver::SetCommTimeouts(FT_HANDLE, const FTTIMEOUTS* timeouts) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_W32_SetCommTimeouts(%1,%2,%3,%4,%5)")
                     .arg(timeouts->ReadIntervalTimeout)
                     .arg(timeouts->ReadTotalTimeoutMultiplier)
                     .arg(timeouts->ReadTotalTimeoutConstant)
                     .arg(timeouts->WriteTotalTimeoutMultiplier)
                     .arg(timeouts->WriteTotalTimeoutConstant));
    return !failTimeouts || Refuse(ERROR_INVALID_PARAMETER);
}

FT_STATUS RecordingDriver::SetUSBParameters(FT_HANDLE, std::uint32_t inTransferSize,
                                            std::uint32_t outTransferSize) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_SetUSBParameters(%1,%2)").arg(inTransferSize).arg(outTransferSize));
    return FT_OK;
}

FT_STATUS RecordingDriver::SetLatencyTimer(FT_HANDLE, std::uint8_t milliseconds) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_SetLatencyTimer(%1)").arg(milliseconds));
    return FT_OK;
}

FT_STATUS RecordingDriver::SetBaudRate(FT_HANDLE, std::uint32_t baudRate) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_SetBaudRate(%1)").arg(baudRate));
    return FT_OK;
}

FT_STATUS RecordingDriver::SetDataCharacteristics(FT_HANDLE, std::uint8_t wordLength, std::uint8_t stopBits,
                                                  std::uint8_t parity) {
    std::lock_guard lock(mutex_);
    RecordLocked(
        QStringLiteral("FT_SetDataCharacteristics(%1,%2,%3)").arg(wordLength).arg(stopBits).arg(parity));
    parityInForce_ = static_cast<TParity>(parity);
    return FT_OK;
}

FT_STATUS RecordingDriver::Purge(FT_HANDLE, std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_Purge(%1)").arg(mask));
    // Drops only unread input. A pending read is not ended and still waits for the next Feed.
    if ((mask & FT_PURGE_RX) != 0) received_.clear();
    return FT_OK;
}

FT_STATUS RecordingDriver::EEUASize(FT_HANDLE, std::uint32_t* size) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_EE_UASize()"));
    *size = userAreaSize;
    return FT_OK;
}

FT_STATUS RecordingDriver::EEUARead(FT_HANDLE, std::uint8_t* buffer, std::uint32_t size,
                                    std::uint32_t* countRead) {
    std::lock_guard lock(mutex_);
    RecordLocked(QStringLiteral("FT_EE_UARead(%1)").arg(size));
    // The fill covers the size asked for, regardless of userAreaSize, so the buffer must hold that
    // many bytes.
    std::memset(buffer, 0xA5, size);
    *countRead = size;
    return FT_OK;
}
