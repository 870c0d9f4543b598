// Payload lengths of the module's commands, from the protocol's command table.
#include "sim/ModuleCommand.h"

#include "protocol/Commands.h"

namespace varnek::simulator {

std::optional<std::uint8_t> requiredPayloadLength(std::uint8_t command) {
    for (const CommandInfo& info : kCommandSet)
        if (info.code == command) return info.payloadLength;
    return std::nullopt;
}

} // namespace varnek::simulator
