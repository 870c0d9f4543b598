// Loading the module's program memory from a file and writing it out again.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varnek::simulator {

using ProgramMemory = std::array<std::uint8_t, 65536>;

// Raw bytes without header; file byte i goes to address i mod 65536, as a download puts it.
// Returns an error text, empty on success.
std::string loadProgramImage(const std::string& file, ProgramMemory& memory);

// Writes all 65536 bytes. Returns an error text, empty on success.
std::string dumpProgramMemory(const std::string& file, const ProgramMemory& memory);

} // namespace varnek::simulator
