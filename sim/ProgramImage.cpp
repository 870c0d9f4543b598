// Program image files.
#include "sim/ProgramImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace varnek::simulator {

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

} // namespace

std::string loadProgramImage(const std::string& file, ProgramMemory& memory) {
    File stream(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!stream) return "cannot open " + file + ": " + std::strerror(errno);
    std::size_t address = 0;
    for (int byte; (byte = std::fgetc(stream.get())) != EOF; address = (address + 1) % memory.size())
        memory[address] = std::uint8_t(byte);
    if (std::ferror(stream.get())) return "cannot read " + file;
    return {};
}

std::string dumpProgramMemory(const std::string& file, const ProgramMemory& memory) {
    File stream(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!stream) return "cannot create " + file + ": " + std::strerror(errno);
    if (std::fwrite(memory.data(), 1, memory.size(), stream.get()) != memory.size())
        return "cannot write " + file;
    if (std::fclose(stream.release()) != 0) return "cannot write " + file;
    return {};
}

} // namespace varnek::simulator
