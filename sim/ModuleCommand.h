// The module's command codes and the payload length each one carries in its frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace varnek::simulator {

enum class ModuleCommand : std::uint8_t {
    Run = 0,
    Stop = 1,
    SingleStep = 2,
    Unprotect = 3,
    Protect = 4,
    WriteProgramByte = 5,
    ReadProgramByte = 6,
    EraseProgram = 7, // sent by nothing; the module does not answer it
    ReadVariables = 8,
    SetCycleTime = 9,
    ClearVariables = 10,
    SetBit = 11,
    SetByte = 12,
    SetExternalInputs = 13,
    Restart = 14,
};

// The payload length a frame of this command must announce; nothing for code 7 and
// unknown codes, whose frames are read with whatever length they announce.
std::optional<std::uint8_t> requiredPayloadLength(std::uint8_t command);

// One frame addressed to this module with a correct checksum.
struct Frame {
    std::uint8_t command = 0;
    std::vector<std::uint8_t> payload;
};

} // namespace varnek::simulator
