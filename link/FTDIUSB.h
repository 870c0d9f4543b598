// TFTDIUSB: the link component between the operator window and a USB-RS485 adapter.
// It lists adapters, opens one by serial number, sets the line, writes synchronously,
// and hands received bytes over through a ring that a receive thread fills; received
// data and the loss of the adapter reach the owner as OnRxCount and OnDisconnect on the
// user-interface thread. It reports failures only through results, never by exception.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <functional>

enum TDataBits : std::uint8_t { Data_Bits_7 = 0, Data_Bits_8 = 1 };
enum TStopBits : std::uint8_t { Stop_Bits_1 = 0, Stop_Bits_2 = 1 };
enum TParity : std::uint8_t {
    Parity_NONE = 0,
    Parity_ODD = 1,
    Parity_EVEN = 2,
    Parity_MARK = 3,
    Parity_SPACE = 4
};

class TFTDIUSB;
namespace varnek::link {
class NotifyWindow;
}

// A notify event: the handler receives the component as sender.
using TNotifyEvent = std::function<void(TFTDIUSB* Sender)>;

// Where an exception that escapes OnRxCount or OnDisconnect goes: the application's
// error handler, installed by the program (the link itself shows nothing).
using TLinkExceptionHandler = std::function<void(const std::exception& error, TFTDIUSB* Sender)>;
void SetLinkExceptionHandler(TLinkExceptionHandler handler);

class TFTDIUSB : public QObject {
    Q_OBJECT
public:
    explicit TFTDIUSB(QObject* owner = nullptr);
    ~TFTDIUSB() override;

    // Published properties; every setter acts at once.
    QString Device_Names() const;
    void SetDevice_Names(const QString& ignored); // reloads DeviceDescription(Device_Number)
    QString Device_Serial() const;
    void SetDevice_Serial(const QString& ignored); // reloads DeviceSerialNumber(Device_Number)
    std::uint32_t Device_Number() const;
    void SetDevice_Number(std::uint32_t number);
    bool Enabled() const;
    void SetEnabled(bool enabled); // true: open sequence, false: close sequence
    std::int64_t RxDataCount() const;
    void SetRxDataCount(std::int64_t ignored); // purge and empty the receive ring
    std::int64_t TxDataCount() const;
    void SetTxDataCount(std::int64_t ignored); // purge and empty the transmit ring
    std::uint32_t Device_Count();              // asks the driver, caches the count
    std::uint16_t EEUA_Size();
    std::uint32_t Baudrate() const;
    void SetBaudrate(std::uint32_t baudrate);
    TDataBits WordLength() const;
    void SetWordLength(TDataBits wordLength);
    TStopBits StopBits() const;
    void SetStopBits(TStopBits stopBits);
    TParity Parity() const;
    // False, and the parity left as it was, for a value that is no TParity. False too when the
    // line format did not reach the adapter cleanly: the driver refused it, or
    // it found bytes written before it still waiting in a wedged adapter and purged them, so
    // writes that WriteData reported done never left. The frame senders count those as lost.
    bool SetParity(TParity parity);
    std::uint32_t RxEventCount() const;
    void SetRxEventCount(std::uint32_t count);

    TNotifyEvent OnRxCount;
    TNotifyEvent OnDisconnect;

    // Writes Count bytes and returns when the driver is done or after 1000 ms;
    // the number of bytes written, 0 on any failure.
    std::int32_t WriteData(std::int32_t Count, const void* Data);
    // Takes up to Count bytes from the receive ring; the number taken.
    std::uint32_t ReadData(std::uint32_t Count, void* Buffer);
    QString DeviceDescription(std::uint32_t Index);
    QString DeviceSerialNumber(std::uint32_t Index);

    // For tests and diagnostics: whether a data notification is outstanding.
    bool RxNotified() const;

    // For the OnRxCount handler, once it has finished with every byte it took and before it runs
    // the message pump: bytes that wait now, or arrive while the pump (and any loop nested in it,
    // a dialog, an error box, a wait) runs, are announced again and raise OnRxCount nested there,
    // in arrival order, instead of waiting until the handler has returned. Nesting is bounded:
    // with nestedServeLimit calls of OnRxCount on the stack, a handler's own pump starts no
    // further one, so a stream that keeps coming nests no deeper. A loop that waits for events
    // there (a dialog, an error box, a snapshot wait) is still served: such a loop is opened by
    // the operator or by a handler that waits, never by the stream itself.
    void rearmRxNotification();
    static constexpr int nestedServeLimit = 8;

private:
    void Open();
    void Close();
    bool SendLineFormat();
    void LinkWndProc(int code);
    void ServeData();
    void AnnounceWaitingData();
    void ServeLoopAtLimit();
    void DropNotification(int code);
    QString ListedText(std::uint32_t Index, std::uint32_t flags);

    std::uint32_t cachedDeviceCount_ = 0;
    QString deviceNames_;
    QString deviceSerial_;
    std::uint32_t deviceNumber_ = 0;
    bool enabled_ = false;
    std::uint8_t userArea_[256] = {};
    std::uint32_t baudrate_ = 9600;
    TDataBits wordLength_ = Data_Bits_7;
    TStopBits stopBits_ = Stop_Bits_1;
    TParity parity_ = Parity_NONE;
    varnek::link::NotifyWindow* notifyWindow_ = nullptr; // made at the first open, kept until destruction
    int servesRunning_ = 0; // data notifications being served, nested ones included
    // Each serve on the stack keeps on its own frame whether the call of OnRxCount it runs has
    // rearmed, that is has finished with the bytes it took; user-interface thread only.
    struct Serve {
        Serve* outer = nullptr;
        bool handlerRearmed = false;
    };
    Serve* innermostServe_ = nullptr;
};
