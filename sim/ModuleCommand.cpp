// Payload lengths of the module's commands.
#include "sim/ModuleCommand.h"

namespace varnek::simulator {

std::optional<std::uint8_t> requiredPayloadLength(std::uint8_t command) {
    switch (static_cast<ModuleCommand>(command)) {
    case ModuleCommand::Run:
    case ModuleCommand::Stop:
    case ModuleCommand::SingleStep:
    case ModuleCommand::Unprotect:
    case ModuleCommand::Protect:
    case ModuleCommand::ReadVariables:
    case ModuleCommand::ClearVariables:
    case ModuleCommand::Restart:
        return 0;
    case ModuleCommand::SetCycleTime:
    case ModuleCommand::SetExternalInputs:
        return 1;
    case ModuleCommand::ReadProgramByte:
    case ModuleCommand::SetBit:
    case ModuleCommand::SetByte:
        return 2;
    case ModuleCommand::WriteProgramByte:
        return 3;
    case ModuleCommand::EraseProgram:
        break;
    }
    return std::nullopt;
}

} // namespace varnek::simulator
