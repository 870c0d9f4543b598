// The program download: every byte of a binary image file goes to the module as one
// "write program byte" frame, at program addresses counted from 0 and wrapping at 65536.
#include "protocol/Commands.h"
#include "ui_Form_Main.h"
#include "window/DownloadProgress.h"
#include "window/Form_Main.h"
#include "window/OpenDialog.h"
#include "window/ProtocolLog.h"

#include "runtime/ByteFile.h"
#include "runtime/Errors.h"
#include "runtime/IntegerConversion.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTimer>

namespace {

// The operator learns from which program address on the file has not reached the module.
QString LinkLostMessage(std::uint16_t firstProgramAddressNotSent) {
    return QStringLiteral("Verbindung zum USB-Modul verloren, Datei ab Adresse %1 ($%2) nicht gesendet")
        .arg(firstProgramAddressNotSent)
        .arg(QStringLiteral("%1").arg(firstProgramAddressNotSent, 4, 16, QLatin1Char('0')).toUpper());
}

// The adapter is still open but sends nothing (its bytes were purged or its writes given up).
QString NotSentMessage(std::uint16_t firstProgramAddressNotSent) {
    return QStringLiteral("USB-Modul sendet nicht, Datei ab Adresse %1 ($%2) nicht gesendet; USB-Modul "
                          "abziehen, wieder einstecken und die Datei erneut senden")
        .arg(firstProgramAddressNotSent)
        .arg(QStringLiteral("%1").arg(firstProgramAddressNotSent, 4, 16, QLatin1Char('0')).toUpper());
}

// How long a write refused by a pulled adapter waits for the link to report the loss: the
// receive thread learns of it within one 100 ms wait for bytes.
constexpr int kLossNoticeMilliseconds = 1000;

// Without a link no byte of the file can reach the module.
const QString kNoLinkMessage = QStringLiteral("Kein USB-Modul verbunden, Datei nicht gesendet");

// A pulled adapter refuses writes at once, but its loss reaches the window only through the
// link's receive thread; a wedged one stays open. Waits at most a moment for the loss, with
// the window responsive, so that the operator is told the right cause.
bool LinkLostWithin(TForm_Main& form, std::uint32_t lossesAtStart, int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    QTimer wake; // ends each wait below within 10 ms
    wake.start(10);
    while (form.LinkLosses == lossesAtStart && form.FTDIUSB1->Enabled() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return form.LinkLosses != lossesAtStart;
}

} // namespace

void TForm_Main::Button14Click(QObject*) {
    WaitForSnapshot();
    // Tested before the dialog, so the operator chooses no file in vain, and after it, for an
    // adapter lost while the dialog was open: a download that sends nothing must not look
    // like one that sent the file, nor leave the file's bytes owed to the next link.
    if (!FTDIUSB1->Enabled()) throw varnek::Error(kNoLinkMessage);
    if (!OpenDialog->Execute(this)) return;
    if (!FTDIUSB1->Enabled()) throw varnek::Error(kNoLinkMessage);
    // Unticking raises the box's click handler, which stops the poll.
    ui->CheckBox9->setChecked(false);

    // Closed on every path: explicitly at the end, where a failing close is reported, and
    // by the destructor when an error ends the download early.
    varnek::ByteFile file;
    file.Reset(OpenDialog->FileName);
    varnek::AppendLogLine(*ui->Memo1, varnek::kDownloadLogTag);

    DownloadProgress progress(ui->Button14, QFileInfo(OpenDialog->FileName).size());
    std::uint16_t nextProgramAddress = 0; // wraps from 65535 to 0 by its type
    qint64 sent = 0;
    const std::uint32_t lossesAtStart = LinkLosses;
    while (!file.Eof()) {
        const std::uint8_t data = file.Read();
        const std::uint16_t programAddress = nextProgramAddress++;
        const auto body = varnek::ProgramByteBody(varnek::LowByte(programAddress),
                                                  static_cast<std::uint8_t>(programAddress >> 8), data);
        // Keeps the window responsive and lets the replies be logged between frames.
        QCoreApplication::processEvents();
        // A window closed during the download sends nothing more; the program can end.
        if (Closing) throw varnek::EAbort();
        // A lost adapter ends the download: the rest of the file would go nowhere, or to the
        // module only once the adapter is back, with a gap the operator would never see.
        if (LinkLosses != lossesAtStart) throw varnek::Error(LinkLostMessage(programAddress));
        Requests.announceCommand(varnek::CommandCode::programByte, 1);
        // Read anew for every byte: a module address typed during the download counts from the next byte.
        const std::uint8_t moduleAddress = ModuleAddress();
        Requests.addressLast(moduleAddress);
        const std::uint32_t incompleteBefore = IncompleteWrites;
        SendFrame(moduleAddress, body.Bytes(), body.Count());
        // A frame that did not go out whole ends the download: the rest of the file would
        // leave a gap in the module's memory that the operator would never see. A wedged
        // adapter may have purged the frame before as well.
        if (IncompleteWrites != incompleteBefore) {
            const bool previousCut = PreviousFrameCut && sent > 0;
            const auto firstNotSent =
                static_cast<std::uint16_t>(previousCut ? programAddress - 1 : programAddress);
            const bool lost = LinkLostWithin(*this, lossesAtStart, kLossNoticeMilliseconds);
            if (Closing) throw varnek::EAbort();
            if (lost) throw varnek::Error(LinkLostMessage(firstNotSent));
            // The frames that did not go out whole are answered by no module.
            Requests.withdrawOwed(previousCut ? 2 : 1);
            throw varnek::Error(NotSentMessage(firstNotSent));
        }
        progress.SetSent(++sent);
    }
    file.Close();
}
