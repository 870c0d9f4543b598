// The driver layer: a D2XX-shaped C++ API through which the link component reaches USB-RS485
// adapters. The device list joins the adapters of the installed backends (Backend.h); every
// call on a handle goes to the adapter of the backend that opened it. Results: FT_STATUS
// (0 = FT_OK) or a yes/no answer with the reason in the calling thread's last-error code.
#pragma once

#include "link/driver/ManualResetEvent.h"

#include <cstdint>

using FT_HANDLE = void*;
using FT_STATUS = std::uint32_t;

inline constexpr FT_STATUS FT_OK = 0;
inline constexpr FT_STATUS FT_INVALID_HANDLE = 1;
inline constexpr FT_STATUS FT_DEVICE_NOT_FOUND = 2;
inline constexpr FT_STATUS FT_DEVICE_NOT_OPENED = 3;
inline constexpr FT_STATUS FT_IO_ERROR = 4;
inline constexpr FT_STATUS FT_INVALID_PARAMETER = 6;
inline constexpr FT_STATUS FT_OTHER_ERROR = 18;

// A failed open answers with all bits set.
inline FT_HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<FT_HANDLE>(~std::uintptr_t{0});

// FT_ListDevices flags.
inline constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000;
inline constexpr std::uint32_t FT_LIST_BY_INDEX = 0x40000000;
inline constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2;
// A text buffer handed to FT_ListDevices must hold this many bytes; the driver writes at
// most one less, followed by a NUL.
inline constexpr std::uint32_t FT_LIST_TEXT_SIZE = 64;

// FT_W32_CreateFile values.
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t OPEN_EXISTING = 3;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr std::uint32_t FILE_FLAG_OVERLAPPED = 0x40000000;

// FT_Purge masks.
inline constexpr std::uint32_t FT_PURGE_RX = 1;
inline constexpr std::uint32_t FT_PURGE_TX = 2;

// FT_SetDataCharacteristics values.
inline constexpr std::uint8_t FT_BITS_7 = 7;
inline constexpr std::uint8_t FT_BITS_8 = 8;
inline constexpr std::uint8_t FT_STOP_BITS_1 = 0;
inline constexpr std::uint8_t FT_STOP_BITS_2 = 2;
inline constexpr std::uint8_t FT_PARITY_NONE = 0;
inline constexpr std::uint8_t FT_PARITY_ODD = 1;
inline constexpr std::uint8_t FT_PARITY_EVEN = 2;
inline constexpr std::uint8_t FT_PARITY_MARK = 3;
inline constexpr std::uint8_t FT_PARITY_SPACE = 4;

// Comm-state stop-bit codes (the record's own: 1 is one and a half).
inline constexpr std::uint8_t ONESTOPBIT = 0;
inline constexpr std::uint8_t ONE5STOPBITS = 1;
inline constexpr std::uint8_t TWOSTOPBITS = 2;

// Last-error codes.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_OPERATION_ABORTED = 995;
inline constexpr std::uint32_t ERROR_IO_INCOMPLETE = 996;
inline constexpr std::uint32_t ERROR_IO_PENDING = 997;
inline constexpr std::uint32_t ERROR_DEVICE_NOT_CONNECTED = 1167;

// The comm-state record, laid out as the Win32 DCB.
struct FTDCB {
    std::uint32_t DCBlength;
    std::uint32_t BaudRate;
    std::uint32_t fBinary : 1;
    std::uint32_t fParity : 1;
    std::uint32_t fOutxCtsFlow : 1;
    std::uint32_t fOutxDsrFlow : 1;
    std::uint32_t fDtrControl : 2;
    std::uint32_t fDsrSensitivity : 1;
    std::uint32_t fTXContinueOnXoff : 1;
    std::uint32_t fOutX : 1;
    std::uint32_t fInX : 1;
    std::uint32_t fErrorChar : 1;
    std::uint32_t fNull : 1;
    std::uint32_t fRtsControl : 2;
    std::uint32_t fAbortOnError : 1;
    std::uint32_t fDummy2 : 17;
    std::uint16_t wReserved;
    std::uint16_t XonLim;
    std::uint16_t XoffLim;
    std::uint8_t ByteSize;
    std::uint8_t Parity;
    std::uint8_t StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    std::uint16_t wReserved1;
};

// The time-out record, laid out as the Win32 COMMTIMEOUTS.
struct FTTIMEOUTS {
    std::uint32_t ReadIntervalTimeout;
    std::uint32_t ReadTotalTimeoutMultiplier;
    std::uint32_t ReadTotalTimeoutConstant;
    std::uint32_t WriteTotalTimeoutMultiplier;
    std::uint32_t WriteTotalTimeoutConstant;
};

// An overlapped request: the driver writes Internal (status) and InternalHigh (bytes
// transferred) and signals hEvent when the request is done. The caller keeps the record and
// the event alive until then (or until FT_W32_CancelIo has ended the request).
inline constexpr std::uintptr_t OVERLAPPED_STATUS_PENDING = 0x103;
struct OVERLAPPED {
    std::uintptr_t Internal;
    std::uintptr_t InternalHigh;
    std::uint32_t Offset;
    std::uint32_t OffsetHigh;
    varnek::ManualResetEvent* hEvent;
};

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags);
FT_HANDLE FT_W32_CreateFile(const char* name, std::uint32_t access, std::uint32_t shareMode, void* security,
                            std::uint32_t creation, std::uint32_t flags, void* templateFile);
bool FT_W32_CloseHandle(FT_HANDLE handle);
bool FT_W32_ReadFile(FT_HANDLE handle, void* buffer, std::uint32_t count, std::uint32_t* countRead,
                     OVERLAPPED* overlapped);
bool FT_W32_WriteFile(FT_HANDLE handle, const void* buffer, std::uint32_t count, std::uint32_t* countWritten,
                      OVERLAPPED* overlapped);
bool FT_W32_GetOverlappedResult(FT_HANDLE handle, OVERLAPPED* overlapped, std::uint32_t* count, bool wait);
// Ends every request of the handle still under way; each ends with ERROR_OPERATION_ABORTED
// and its event signalled before this returns.
bool FT_W32_CancelIo(FT_HANDLE handle);
bool FT_W32_GetCommState(FT_HANDLE handle, FTDCB* state);
bool FT_W32_SetCommState(FT_HANDLE handle, FTDCB* state);
bool FT_W32_SetCommTimeouts(FT_HANDLE handle, FTTIMEOUTS* timeouts);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inTransferSize, std::uint32_t outTransferSize);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate);
FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, std::uint8_t wordLength, std::uint8_t stopBits,
                                    std::uint8_t parity);
FT_STATUS FT_Purge(FT_HANDLE handle, std::uint32_t mask);
FT_STATUS FT_EE_UASize(FT_HANDLE handle, std::uint32_t* size);
FT_STATUS FT_EE_UARead(FT_HANDLE handle, std::uint8_t* buffer, std::uint32_t size, std::uint32_t* countRead);

// The calling thread's last-error code, set by the yes/no calls above (GetLastError's role).
std::uint32_t FT_W32_GetLastError(FT_HANDLE handle);

namespace varnek::driver {

// Sets the calling thread's last-error code; for driver implementations.
void SetLastError(std::uint32_t code);

} // namespace varnek::driver
