// The module frame's body and checksum: what a command hands to the sender. Qt-free, shared by the
// window and the command-line program, so that the byte layout is written once.
#pragma once

#include <array>
#include <cstdint>

namespace varnek {

// The module's command codes (body byte 1), one for each command the window gives.
namespace CommandCode {
inline constexpr std::uint8_t start = 0;
inline constexpr std::uint8_t stop = 1;
inline constexpr std::uint8_t singleStep = 2;
inline constexpr std::uint8_t writeEnable = 3;
inline constexpr std::uint8_t writeDisable = 4;
inline constexpr std::uint8_t programByte = 5;
inline constexpr std::uint8_t readProgramByte = 6;
// Erases the program memory: sent by neither program, and the module does not answer it.
inline constexpr std::uint8_t eraseProgram = 7;
inline constexpr std::uint8_t readVariables = 8;
inline constexpr std::uint8_t cycleTime = 9;
inline constexpr std::uint8_t clearVariables = 10;
inline constexpr std::uint8_t setBit = 11;
inline constexpr std::uint8_t setByte = 12;
inline constexpr std::uint8_t externalInputs = 13;
inline constexpr std::uint8_t restart = 14;
} // namespace CommandCode

// The body of one frame: 0x00, the command code, the payload length, then the payload
// (at most 3 bytes in the module's command set). The module address byte and the checksum are
// not part of it; SendFrame adds them.
class FrameBody {
public:
    static constexpr int kMaxPayload = 3;

    constexpr FrameBody(std::uint8_t code, std::uint8_t payloadLength) : bytes_{0x00, code, payloadLength} {}
    // Appends the next payload byte, in frame order.
    constexpr void Add(std::uint8_t byte) { bytes_[count_++] = byte; }

    constexpr const std::uint8_t* Bytes() const { return bytes_.data(); }
    constexpr std::uint8_t Count() const { return count_; }

private:
    std::array<std::uint8_t, 3 + kMaxPayload> bytes_{};
    std::uint8_t count_ = 3;
};

// The sum of the body bytes modulo 256; the module address byte is not summed.
constexpr std::uint8_t FrameChecksum(const std::uint8_t* body, std::uint8_t count) {
    unsigned sum = 0;
    for (std::uint8_t i = 0; i < count; ++i)
        sum += body[i];
    return static_cast<std::uint8_t>(sum);
}

// The body of the program-byte command (write one program byte), shared by "Programmiere Byte" and the
// download: program address low byte, program address high byte, data.
constexpr FrameBody ProgramByteBody(std::uint8_t programAddressLow, std::uint8_t programAddressHigh,
                                    std::uint8_t data) {
    FrameBody body(CommandCode::programByte, 3);
    body.Add(programAddressLow);
    body.Add(programAddressHigh);
    body.Add(data);
    return body;
}

// The body of the read-program-byte command (read one program byte), shared by "Lese Byte", the
// command-line read and the download's read-back: program address low byte, program address
// high byte.
constexpr FrameBody ReadProgramByteBody(std::uint8_t programAddressLow, std::uint8_t programAddressHigh) {
    FrameBody body(CommandCode::readProgramByte, 2);
    body.Add(programAddressLow);
    body.Add(programAddressHigh);
    return body;
}

// The read-variables request (without payload), sent by "Variablen lesen" and the poll.
constexpr FrameBody ReadVariablesBody() {
    return FrameBody(CommandCode::readVariables, 0);
}

} // namespace varnek
