// TForm_Main: the operator window. It owns every control (built from Form_Main.ui), both
// timers, the open-file dialog and the link component FTDIUSB1. Its operations are the
// handlers of its controls: the protocol handlers (commands, replies, poll, download)
// and the operator handlers (discovery, I/O panel, closing) live in two groups of files.
#pragma once

#include "link/FTDIUSB.h"
#include "module/RequestEngine.h"
#include "protocol/Snapshot.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>

class QPushButton;
class QTimer;
class TShape;
class TOpenDialog;
class TSaveDialog;
namespace varnek {
class BusTable;
class ThreadLines;
} // namespace varnek

namespace Ui {
class TForm_Main;
}

class TForm_Main : public QWidget {
    Q_OBJECT
public:
    explicit TForm_Main(QWidget* parent = nullptr);
    ~TForm_Main() override;

    // The stored layout's controls, reached by their names: ui->Button1, ui->Edit1, ...
    Ui::TForm_Main* ui;
    TFTDIUSB* FTDIUSB1;
    QTimer* Timer1;
    QTimer* Timer2;
    TOpenDialog* OpenDialog;
    TSaveDialog* SaveDialog; // the history's export
    QTimer* Timer3;          // the bus scan's next step: the wait for one address, or at once
    QTimer* Timer4;          // the watch of all modules: one request at each tick

    // The requests in flight to the module and the attribution of its answers: the protocol
    // state of the command handlers, the reply handler, the poll and the I/O panel. Used on the
    // user-interface thread only, so no locks.
    varnek::RequestEngine Requests;
    // Set by the reply handler while it recolours the toggles from a snapshot: a press on a
    // toggle then is ignored.
    bool DisplayUpdating = false;
    // The three bytes of the last snapshot the I/O panel shows.
    std::uint8_t OutputByte = 0;
    std::uint8_t InputByte = 0;
    std::uint8_t ExternalInputByte = 0;

    // Set once the window is closing: every waiting handler ends without sending.
    bool Closing = false;
    // Counted by SendFrame: writes that the link did not complete, and writes it reported done
    // whose bytes a wedged adapter purged unsent at the next line change. The download tells
    // by it whether each of its frames went out whole.
    std::uint32_t IncompleteWrites = 0;
    // Set by SendFrame when the line change opening its frame purged bytes still waiting: the
    // frame sent before it did not go out whole either.
    bool PreviousFrameCut = false;
    // Counted by FTDIUSB1Disconnect: a download that sees it change has lost its link.
    std::uint32_t LinkLosses = 0;
    // Whether the last snapshot in the history came while polling: two polled snapshots in a
    // row are drawn joined, any other pair with a gap between them (window/History.cpp).
    bool LastSnapshotPolled = false;
    // The bytes of the snapshot being read, each stored at its index as the reply handler takes
    // it; handed to the history once complete.
    varnek::SnapshotBytes SnapshotRead{};
    // When the reply handler last took bytes: the line is quiet once it has taken none for a while.
    QElapsedTimer LastBytesTaken;

    // The page "Bus" (window/Bus.cpp): its table, and the request it waits for. One request at a
    // time: a scan or a watch asks the next module only once the last one has answered, or has
    // been given up and the line has fallen quiet.
    varnek::BusTable* BusModules = nullptr;
    enum class BusActivity { Idle, Scanning, Watching };
    struct BusState {
        BusActivity activity = BusActivity::Idle;
        int scanFrom = 0;
        int scanTo = 255;
        int scanNext = 0;                     // the next address the scan asks
        int scanFound = 0;                    // modules found so far
        bool confirming = false;              // the scan asks an address that answered once again
        std::optional<std::uint8_t> asked;    // the module whose snapshot the page waits for
        std::optional<std::uint8_t> quieting; // a module given up: its late answer may still come
        bool lateOwed = false;                // what that module still owes is counted by the requests
        QElapsedTimer askedAt;
        std::int32_t watchTicks = 0; // watch ticks since the last request, as the poll counts
        std::size_t watchNext = 0;   // the table row the watch asks next
    } Bus;

    // Protocol: frames (window/SendFrame.cpp) and the snapshot wait (window/SnapshotWait.cpp).
    void SendFrame(std::uint8_t Address, const std::uint8_t* Body, std::uint8_t Count);
    void WaitForSnapshot();
    // The module address from its field Edit1, read anew for every frame (window/Commands.cpp).
    std::uint8_t ModuleAddress() const;

    // Protocol: command handlers (window/Commands.cpp) and the download (window/Download.cpp).
    void Button1Click(QObject* Sender);
    void Button2Click(QObject* Sender);
    void Button3Click(QObject* Sender);
    void Button4Click(QObject* Sender);
    void Button5Click(QObject* Sender);
    void Button6Click(QObject* Sender);
    void Button7Click(QObject* Sender);
    void Button9Click(QObject* Sender);
    void Button10Click(QObject* Sender);
    void Button11Click(QObject* Sender);
    void Button12Click(QObject* Sender);
    void Button13Click(QObject* Sender);
    void Button14Click(QObject* Sender);
    void Button15Click(QObject* Sender);
    void Button16Click(QObject* Sender);

    // Protocol: replies (window/Replies.cpp) and the poll (window/Poll.cpp).
    void FTDIUSB1RxCount(TFTDIUSB* Sender);
    void CheckBox9Click(QObject* Sender);
    void SpinEdit21Change(QObject* Sender);
    void Timer1Timer(QObject* Sender);

    // Operator: discovery and lifecycle (window/Discovery.cpp), I/O panel (window/IoPanel.cpp).
    void Timer2Timer(QObject* Sender);
    void FTDIUSB1Disconnect(TFTDIUSB* Sender);
    void CB_AT89LP4052Click(QObject* Sender);
    void FormClose(QObject* Sender);
    // Operator: the page "Verlauf" (window/History.cpp). The reply handler hands over the
    // bytes of each completed snapshot and the address of the module it came from (empty when
    // its request's address is unknown: then it is taken as the shown module's, as the main page
    // shows it).
    void RecordSnapshot(std::optional<std::uint8_t> Module, const varnek::SnapshotBytes& snapshot);
    void ShowModuleHistory();
    void ShowHistorySince();
    void Button17Click(QObject* Sender);
    void Button18Click(QObject* Sender);
    // Operator: the page "Bus" (window/Bus.cpp). The reply handler reports each snapshot, and
    // each one refused, with the module it was asked of.
    void Button19Click(QObject* Sender);
    void Button20Click(QObject* Sender);
    void CheckBox10Click(QObject* Sender);
    void Timer3Timer(QObject* Sender);
    void Timer4Timer(QObject* Sender);
    void StringGrid1Activated(int Row);
    void BusSnapshotCompleted(std::uint8_t address, const QString& line);
    void BusSnapshotRefused(std::uint8_t address, std::uint8_t firstByte);
    void BusLinkLost();
    void BusStop();
    // Whether the outstanding snapshot belongs on the main page: the module at "Varnek Adresse".
    bool SnapshotForMainPage() const;
    // The snapshot line, the LEDs and the toggles from a snapshot's line and its three bytes.
    void ShowSnapshotOnMainPage(const QString& line);
    void Shape9MouseDown(TShape* Sender, Qt::MouseButton Button, Qt::KeyboardModifiers Shift, int X, int Y);
    // Operator: benches reached through ssh (window/RemoteHosts.cpp). The hosts of --remote and
    // VARNEK_REMOTE are listed beside those of the dialog "Entfernte Rechner…" (kept with
    // QSettings); their adapters are found by the scan as local ones are, after them.
    void SetCommandLineRemoteHosts(const QStringList& hosts);
    void BT_RemoteHostsClick(QObject* Sender);
    QPushButton* BT_RemoteHosts;

protected:
    void closeEvent(QCloseEvent* event) override; // FormClose, then the window closes
    // Only the page control follows the window's size; every other control keeps its place.
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyDesignFonts();
    void AttachUpDowns();
    void NameControlsForAccessibility(); // window/AccessibleNames.cpp
    void OrderPageControlFocus();
    void CreateComponents();
    void ConnectHandlers();
    void CreateBusPage(); // window/Bus.cpp
    // The bus's request and quiet logic (window/Bus.cpp).
    void BusAsk(std::uint8_t address);
    bool BusLineQuiet();
    void BusEndScan(const QString& outcome);
    void BusGiveUpAsked();
    void CreateRemoteHostsButton();
    void ApplyRemoteHosts();
    void ForgetRemoteHosts();
    QStringList CommandLineRemoteHosts;
    varnek::ThreadLines* RemoteHostLines = nullptr; // the listing threads' lines for the protocol log
};
