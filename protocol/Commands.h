// The module's command set as both programs give it: for each command its code, the payload
// length its frame announces, the number of reply bytes the module sends for it, the tag the
// window writes to its protocol log, and the name that readers of the bus show (the protocol
// decoder for logic analysers is generated from this table).
#pragma once

#include "protocol/Frame.h"

#include <cstdint>
#include <string_view>

namespace varnek {

// The first byte of every reply the module sends: acknowledge, or the refusal sent instead
// (for example a program byte written while the memory is protected).
inline constexpr std::uint8_t kAcknowledge = 0x06;
inline constexpr std::uint8_t kNegativeAcknowledge = 0x15;

struct CommandInfo {
    std::uint8_t code;          // body byte 1
    std::uint8_t payloadLength; // body byte 2
    std::uint8_t replyBytes;    // bytes the module sends back, the acknowledge first
    std::u16string_view logTag; // log tag, colon and two blanks; empty for the snapshot request
    std::string_view name;      // plain English, as a bus reader names the command
};

namespace Command {
inline constexpr CommandInfo start{CommandCode::start, 0, 1, u"Run:  ", "Start"};
inline constexpr CommandInfo stop{CommandCode::stop, 0, 1, u"Stop:  ", "Stop"};
inline constexpr CommandInfo singleStep{CommandCode::singleStep, 0, 1, u"Single Step:  ", "Single step"};
inline constexpr CommandInfo writeEnable{CommandCode::writeEnable, 0, 1, u"Write Enable:  ", "Write enable"};
inline constexpr CommandInfo writeDisable{CommandCode::writeDisable, 0, 1, u"Write Disable:  ",
                                          "Write disable"};
inline constexpr CommandInfo programByte{CommandCode::programByte, 3, 1, u"Write EEPROM:  ", "Program byte"};
// Its two reply bytes: the acknowledge, then the program byte read.
inline constexpr CommandInfo readProgramByte{CommandCode::readProgramByte, 2, 2, u"Read EEPROM:  ",
                                             "Read program byte"};
// Answered by the 50-byte variable snapshot (protocol/Snapshot.h), which the window does not
// count among the replies owed to commands.
inline constexpr CommandInfo readVariables{CommandCode::readVariables, 0, 50, u"", "Read variables"};
inline constexpr CommandInfo cycleTime{CommandCode::cycleTime, 1, 1, u"Task Zeit:  ", "Cycle time"};
inline constexpr CommandInfo clearVariables{CommandCode::clearVariables, 0, 1, u"Clear Memory:  ",
                                            "Clear variables"};
inline constexpr CommandInfo setBit{CommandCode::setBit, 2, 1, u"Setze Bit:  ", "Set bit"};
inline constexpr CommandInfo setByte{CommandCode::setByte, 2, 1, u"Setze Byte:  ", "Set byte"};
inline constexpr CommandInfo externalInputs{CommandCode::externalInputs, 1, 1, u"Input Extern:  ",
                                            "External inputs"};
inline constexpr CommandInfo restart{CommandCode::restart, 0, 1, u"Reset:  ", "Restart"};
} // namespace Command

// Every command either program sends, for a reader of frames that looks one up by its code.
inline constexpr CommandInfo kCommandSet[] = {
    Command::start,          Command::stop,           Command::singleStep,      Command::writeEnable,
    Command::writeDisable,   Command::programByte,    Command::readProgramByte, Command::readVariables,
    Command::cycleTime,      Command::clearVariables, Command::setBit,          Command::setByte,
    Command::externalInputs, Command::restart};

// The file download's log line, written once per file before its program-byte frames.
inline constexpr std::u16string_view kDownloadLogTag = u"Write EEPROM File:  ";

} // namespace varnek
