// Adapter discovery and the connection's lifecycle: the scan once a second while no link
// is open, the baud rate chosen by the controller type, the loss of the adapter, and
// closing the link when the window closes.
#include "window/Form_Main.h"

#include "link/driver/remote/RemoteBackend.h"
#include "protocol/Line.h"
#include "ui_Form_Main.h"
#include "window/ErrorBox.h"

#include <QCloseEvent>
#include <QTimer>

namespace {

const QString kAdapterDescription = QString::fromLatin1(varnek::kAdapterDescription);
const QString kNoAdapterLabel = QStringLiteral("USB-Modul:");

// An adapter of a bench reached through ssh is named HOST:SERIAL: the label says "SERIAL auf HOST".
QString AdapterLabel(const QString& description, const QString& serialNumber) {
    std::string host;
    std::string benchSerial;
    if (varnek::driver::splitRemoteSerial(serialNumber.toStdString(), host, benchSerial))
        return QStringLiteral("USB-Modul: %1 (%2 auf %3)")
            .arg(description, QString::fromStdString(benchSerial), QString::fromStdString(host));
    return QStringLiteral("USB-Modul: %1 (%2)").arg(description, serialNumber);
}

// The label grows and shrinks with its text.
void ShowAdapter(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

} // namespace

void TForm_Main::Timer2Timer(QObject*) {
    // A tick already queued when the link opened: an open link is never moved to another adapter.
    if (FTDIUSB1->Enabled()) {
        Timer2->stop();
        return;
    }
    const std::uint32_t count = FTDIUSB1->Device_Count();
    for (std::uint32_t index = 0; index < count; ++index) {
        if (FTDIUSB1->DeviceDescription(index) != kAdapterDescription) continue;
        FTDIUSB1->SetDevice_Number(index);
        // Description and serial number are asked of the link again for the label, as the
        // adapter list stands at this moment.
        ShowAdapter(ui->LB_USBRS485,
                    AdapterLabel(FTDIUSB1->DeviceDescription(index), FTDIUSB1->DeviceSerialNumber(index)));
        FTDIUSB1->SetEnabled(true);
        if (FTDIUSB1->Enabled()) {
            Requests.forgetOwedReplies();
            FTDIUSB1->SetBaudrate(varnek::moduleBaudrate(ui->CB_AT89LP4052->isChecked()));
            Timer2->stop();
            // The scan stops at the first adapter it opened, so that with several matching
            // adapters attached the label names the one in use, not the last in the list.
            return;
        }
        // Held by another program, or gone since the list was read: try the next one.
        ShowAdapter(ui->LB_USBRS485, kNoAdapterLabel);
    }
}

void TForm_Main::FTDIUSB1Disconnect(TFTDIUSB*) {
    ++LinkLosses;
    Requests.forgetOwedReplies();
    BusLinkLost();
    ShowAdapter(ui->LB_USBRS485, kNoAdapterLabel);
    Timer2->start();
}

void TForm_Main::CB_AT89LP4052Click(QObject*) {
    // While the link is closed the rate is only stored; the scan sets it again after the open.
    FTDIUSB1->SetBaudrate(varnek::moduleBaudrate(ui->CB_AT89LP4052->isChecked()));
}

void TForm_Main::FormClose(QObject*) {
    // First, so that every handler waiting in a nested message loop ends without sending.
    Closing = true;
    // No scan may open the link again while the program ends.
    Timer2->stop();
    BusStop();
    FTDIUSB1->SetEnabled(false);
}

void TForm_Main::closeEvent(QCloseEvent* event) {
    varnek::Guarded([this] { FormClose(this); })();
    event->accept();
}
