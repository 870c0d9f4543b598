// The module command handlers behind the command buttons. Each follows one order of
// steps (wait, log line, body, reply count, module address, send); a field that cannot be
// converted ends the handler at the step that reads it, leaving the earlier steps done.
#include "protocol/Commands.h"
#include "ui_Form_Main.h"
#include "window/Form_Main.h"
#include "window/ProtocolLog.h"

#include "runtime/IntegerConversion.h"

#include <QLineEdit>

namespace {

using varnek::FrameBody;
namespace Command = varnek::Command;
using varnek::LowByte;
using varnek::StrToInt;

// Reads the payload fields into the body, in frame order, each converted when stored.
using PayloadReader = void (*)(Ui::TForm_Main& ui, FrameBody& body);

void NoPayload(Ui::TForm_Main&, FrameBody&) {}

// The command's code, payload length, reply count and log tag come from the module's command table.
struct GivenCommand {
    const varnek::CommandInfo& info;
    PayloadReader readPayload;
};

void GiveCommand(TForm_Main& form, const GivenCommand& command) {
    form.WaitForSnapshot();
    varnek::AppendLogLine(*form.ui->Memo1, command.info.logTag);
    FrameBody body(command.info.code, command.info.payloadLength);
    command.readPayload(*form.ui, body);
    // Announced before sending, so replies are attributed by count even if the module answers fast.
    form.Requests.announceCommand(command.info.code, command.info.replyBytes);
    const std::uint8_t address = form.ModuleAddress();
    form.Requests.addressLast(address);
    form.SendFrame(address, body.Bytes(), body.Count());
}

void AddByteFrom(const QLineEdit* field, FrameBody& body) {
    body.Add(LowByte(StrToInt(field->text())));
}

varnek::ProgramAddressBytes ProgramAddressFrom(const QLineEdit* field) {
    return varnek::SplitProgramAddress(StrToInt(field->text()));
}

// The program address fields of the program-byte commands step on after every click, also
// when nothing was sent; the text becomes decimal (a hexadecimal entry turns into decimal).
void AdvanceProgramAddressField(QLineEdit* field) {
    field->setText(QString::number(varnek::WrappingIncrement(StrToInt(field->text()))));
}

} // namespace

// The module address field: its low 8 bits; a text that is no number throws the conversion
// error, which ends the handler before it sends.
std::uint8_t TForm_Main::ModuleAddress() const {
    return LowByte(StrToInt(ui->Edit1->text()));
}

void TForm_Main::Button1Click(QObject*) {
    GiveCommand(*this, {Command::start, NoPayload});
}

void TForm_Main::Button2Click(QObject*) {
    GiveCommand(*this, {Command::stop, NoPayload});
}

void TForm_Main::Button3Click(QObject*) {
    GiveCommand(*this, {Command::singleStep, NoPayload});
}

void TForm_Main::Button4Click(QObject*) {
    GiveCommand(*this, {Command::writeEnable, NoPayload});
}

void TForm_Main::Button5Click(QObject*) {
    GiveCommand(*this, {Command::writeDisable, NoPayload});
}

void TForm_Main::Button6Click(QObject*) {
    GiveCommand(*this, {Command::programByte, [](Ui::TForm_Main& ui, FrameBody& body) {
                            const auto programAddress = ProgramAddressFrom(ui.ED_W_Adr);
                            const std::uint8_t data = LowByte(StrToInt(ui.ED_W_Data->text()));
                            body = varnek::ProgramByteBody(programAddress.low, programAddress.high, data);
                        }});
    AdvanceProgramAddressField(ui->ED_W_Adr);
}

void TForm_Main::Button7Click(QObject*) {
    GiveCommand(*this, {Command::readProgramByte, [](Ui::TForm_Main& ui, FrameBody& body) {
                            const auto programAddress = ProgramAddressFrom(ui.ED_R_Adr);
                            body = varnek::ReadProgramByteBody(programAddress.low, programAddress.high);
                        }});
    AdvanceProgramAddressField(ui->ED_R_Adr);
}

// "Variablen lesen": no log line and no reply count; the 50 reply bytes are the snapshot.
void TForm_Main::Button9Click(QObject*) {
    WaitForSnapshot();
    Requests.announceSnapshot();
    const auto body = varnek::ReadVariablesBody();
    const std::uint8_t address = ModuleAddress();
    Requests.addressLast(address);
    SendFrame(address, body.Bytes(), body.Count());
}

void TForm_Main::Button10Click(QObject*) {
    GiveCommand(*this, {Command::cycleTime,
                        [](Ui::TForm_Main& ui, FrameBody& body) { AddByteFrom(ui.ED_TaskZeit, body); }});
}

void TForm_Main::Button11Click(QObject*) {
    GiveCommand(*this, {Command::clearVariables, NoPayload});
}

void TForm_Main::Button12Click(QObject*) {
    GiveCommand(*this, {Command::setBit, [](Ui::TForm_Main& ui, FrameBody& body) {
                            AddByteFrom(ui.ED_SBit_Adr, body);
                            AddByteFrom(ui.ED_SBit_Data, body);
                        }});
}

void TForm_Main::Button13Click(QObject*) {
    GiveCommand(*this, {Command::setByte, [](Ui::TForm_Main& ui, FrameBody& body) {
                            AddByteFrom(ui.ED_SByte_Adr, body);
                            AddByteFrom(ui.ED_SByte_Data, body);
                        }});
}

// Also called by the external-input toggles after they rewrote ED_InputExt_Data.
void TForm_Main::Button15Click(QObject*) {
    GiveCommand(*this, {Command::externalInputs,
                        [](Ui::TForm_Main& ui, FrameBody& body) { AddByteFrom(ui.ED_InputExt_Data, body); }});
}

void TForm_Main::Button16Click(QObject*) {
    GiveCommand(*this, {Command::restart, NoPayload});
}
