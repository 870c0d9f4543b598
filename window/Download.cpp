// The program download: every byte of a binary image file goes to the module as one
// "write program byte" frame, at program addresses counted from 0 and wrapping at 65536.
#include "ui_main.h"
#include "window/DownloadProgress.h"
#include "window/Frame.h"
#include "window/OpenDialog.h"
#include "window/ProtocolLog.h"
#include "window/main.h"

#include "runtime/ByteFile.h"
#include "runtime/Errors.h"
#include "runtime/IntegerConversion.h"

#include <QCoreApplication>
#include <QFileInfo>

void TForm_Main::Button14Click(QObject*) {
    WaitForSnapshot();
    if (!OpenDialog->Execute(this)) return;
    // Unticking raises the box's click handler, which stops the poll.
    ui->CheckBox9->setChecked(false);

    // Closed on every path: explicitly at the end, where a failing close is reported, and
    // by the destructor when an error ends the download early.
    varnek::ByteFile file;
    file.Reset(OpenDialog->FileName);
    varnek::AppendLogLine(*ui->Memo1, u"Write EEPROM File:  ");

    DownloadProgress progress(ui->Button14, QFileInfo(OpenDialog->FileName).size());
    std::uint16_t address = 0; // wraps from 65535 to 0 by its type
    qint64 sent = 0;
    while (!file.Eof()) {
        const std::uint8_t data = file.Read();
        const auto body =
            varnek::ProgramByteBody(varnek::LowByte(address), static_cast<std::uint8_t>(address >> 8), data);
        ++address;
        // Keeps the window responsive and lets the replies be logged between frames.
        QCoreApplication::processEvents();
        // A window closed during the download sends nothing more; the program can end.
        if (Closing) throw varnek::EAbort();
        PendingReplyBytes += 1;
        // Read anew for every byte: an address typed during the download counts from the next byte.
        const std::uint8_t module = varnek::LowByte(varnek::StrToInt(ui->Edit1->text()));
        SendFrame(module, body.Bytes(), body.Count());
        progress.SetSent(++sent);
    }
    file.Close();
}
