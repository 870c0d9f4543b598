// The reply handler: takes the module's bytes as they arrive and attributes them by count
// alone, either to the replies still owed to commands (the protocol log) or to the
// outstanding variable snapshot (the snapshot line, the LEDs and the external-input toggles).
#include "protocol/Commands.h"
#include "protocol/Snapshot.h"
#include "ui_Form_Main.h"
#include "window/Form_Main.h"
#include "window/ProtocolLog.h"
#include "window/ReplyText.h"

#include "runtime/IntegerConversion.h"
#include "runtime/Timestamp.h"

#include <QCoreApplication>
#include <array>

namespace {

// Snapshot positions of the three bytes the I/O panel shows.
constexpr std::int32_t kExternalInputIndex = varnek::SnapshotIndex::externalInputs;
constexpr std::int32_t kInputIndex = varnek::SnapshotIndex::inputs;
constexpr std::int32_t kOutputIndex = varnek::SnapshotIndex::outputs;

const QColor kBitSetColour(0, 255, 0);
const QColor kBitClearColour(0, 128, 0);

// Shows the picture of every set bit and hides that of every clear one; leds[0] is bit 7.
void ShowBits(const std::array<QWidget*, 8>& leds, std::uint8_t bits) {
    for (int i = 0; i < 8; ++i)
        leds[i]->setVisible((bits & (0x80 >> i)) != 0);
}

} // namespace

void TForm_Main::ShowSnapshotOnMainPage(const QString& line) {
    ui->Label_Memory->setText(line);
    // The snapshot line is shown at once; the pictures follow with the reply handler's pump.
    ui->Label_Memory->repaint();
    ShowBits({ui->IMG_LED_O7, ui->IMG_LED_O6, ui->IMG_LED_O5, ui->IMG_LED_O4, ui->IMG_LED_O3, ui->IMG_LED_O2,
              ui->IMG_LED_O1, ui->IMG_LED_O0},
             OutputByte);
    // A press on a toggle is ignored while the toggles change colour under it.
    DisplayUpdating = true;
    const std::array<TShape*, 8> toggles{ui->Shape9,  ui->Shape10, ui->Shape11, ui->Shape12,
                                         ui->Shape13, ui->Shape14, ui->Shape15, ui->Shape16};
    for (int i = 0; i < 8; ++i)
        toggles[i]->SetBrushColor((ExternalInputByte & (0x80 >> i)) != 0 ? kBitSetColour : kBitClearColour);
    DisplayUpdating = false;
    ShowBits({ui->IMG_LED_I7, ui->IMG_LED_I6, ui->IMG_LED_I5, ui->IMG_LED_I4, ui->IMG_LED_I3, ui->IMG_LED_I2,
              ui->IMG_LED_I1, ui->IMG_LED_I0},
             InputByte);
}

bool TForm_Main::SnapshotForMainPage() const {
    const std::optional<std::uint8_t> asked = Requests.snapshotAddress();
    if (!asked) return true;
    const std::optional<std::int32_t> shown = varnek::TryStrToInt(ui->Edit1->text());
    return shown && varnek::LowByte(*shown) == *asked;
}

void TForm_Main::FTDIUSB1RxCount(TFTDIUSB*) {
    const bool settlingOnEntry = Requests.SnapshotSettling;
    QString chunk;
    const auto taken = static_cast<std::int32_t>(Requests.bytesToTake(FTDIUSB1->RxDataCount()));
    if (taken > 0) LastBytesTaken.start();

    // The answer of a module given up on (the page "Bus") is logged as that module's.
    const std::optional<varnek::RequestInFlight> owed = Requests.nextOwed();
    if (taken > 0 && owed && owed->moduleAddress && owed->command == varnek::CommandCode::readVariables &&
        Requests.PendingReplyBytes > 0)
        varnek::AppendLogLine(*ui->Memo1,
                              QStringLiteral("Verspätete Antwort von Modul %1:  ").arg(*owed->moduleAddress));
    // Only the module at "Varnek Adresse" drives the main page; the others' snapshots go to their
    // rows on the page "Bus".
    const bool forMainPage = SnapshotForMainPage();
    const bool awaitingAcknowledge =
        Requests.ReadingVariables && Requests.PendingReplyBytes == 0 && Requests.ReplyIndex == 0;
    std::uint8_t firstByte = 0;

    for (std::int32_t i = 0; i < taken; ++i) {
        std::uint8_t byte = 0;
        // The ring holds at least what RxDataCount reported and nobody else reads it.
        FTDIUSB1->ReadData(1, &byte);
        if (i == 0) firstByte = byte;
        varnek::AppendReplyByte(chunk, byte);
        const std::int32_t snapshotIndex = Requests.takeByte(byte);
        if (snapshotIndex >= 0 && snapshotIndex < varnek::kSnapshotLength)
            SnapshotRead[std::size_t(snapshotIndex)] = byte;
        if (!forMainPage) continue;
        if (snapshotIndex == kExternalInputIndex)
            ExternalInputByte = byte;
        else if (snapshotIndex == kInputIndex)
            InputByte = byte;
        else if (snapshotIndex == kOutputIndex)
            OutputByte = byte;
    }
    if (awaitingAcknowledge && taken > 0 && !Requests.ReadingVariables && Requests.snapshotAddress())
        BusSnapshotRefused(*Requests.snapshotAddress(), firstByte);

    const varnek::ReplyChunk belongsTo = Requests.endChunk(taken);
    if (belongsTo == varnek::ReplyChunk::Commands) {
        // Replies stand on the line of the command that asked for them.
        varnek::AppendLogReplies(*ui->Memo1, chunk);
    } else if (belongsTo == varnek::ReplyChunk::SnapshotCompleted) {
        const QString line = Requests.SnapshotText + chunk + varnek::SnapshotTimestamp();
        // Every module's snapshot goes into its own history; the main page shows only the module
        // at "Varnek Adresse".
        RecordSnapshot(Requests.snapshotAddress(), SnapshotRead); // the page "Verlauf"
        if (forMainPage) ShowSnapshotOnMainPage(line);
        if (Requests.snapshotAddress()) BusSnapshotCompleted(*Requests.snapshotAddress(), line);
    } else {
        Requests.SnapshotText += chunk;
    }

    // While settling, a poll tick treats the snapshot as still outstanding, so the pump below
    // does not start the next one before the poll's own next tick. A loop that waits for events
    // inside the pump (a dialog, an error box) ends the settling (window/Form_Main.cpp).
    Requests.closeCompletedSnapshot();
    // Every byte this call took is accounted for: bytes that arrive from now on are served
    // inside the pump, and inside any loop a handler opens there (a file dialog, an error box,
    // the download, a snapshot wait), by calls of this handler nested in it, in arrival order.
    FTDIUSB1->rearmRxNotification();
    QCoreApplication::processEvents();
    // A call nested in the pump of one that completed a snapshot leaves that one settling; a
    // settling that a loop has ended meanwhile holds again only from here, once that loop is over.
    Requests.SnapshotSettling = settlingOnEntry;
}
