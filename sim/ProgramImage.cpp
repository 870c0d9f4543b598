// Program image files.
#include "sim/ProgramImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>

namespace varnek::simulator {

namespace {

using File = std::unique_ptr<std::FILE, decltype(&std::fclose)>;

// A file that wraps the memory is loaded as a download would put it, up to this bound (a file
// that grows while it is read, or a huge sparse one, must not keep the simulator from starting).
constexpr std::size_t kLargestImage = 16 * 1024 * 1024;

} // namespace

std::string loadProgramImage(const std::string& file, ProgramMemory& memory) {
    // Regular files only, looked at before they are opened: a pipe would make the simulator
    // wait for its writer before it listens, and a device such as /dev/zero never ends.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return "cannot open " + file + ": " + std::strerror(errno);
    if (!S_ISREG(status.st_mode)) return "cannot read " + file + ": not a regular file";
    File stream(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!stream) return "cannot open " + file + ": " + std::strerror(errno);
    std::size_t address = 0;
    std::size_t count = 0;
    for (int byte; (byte = std::fgetc(stream.get())) != EOF; address = (address + 1) % memory.size()) {
        if (++count > kLargestImage)
            return file + " is longer than " + std::to_string(kLargestImage) +
                   " bytes; is it a program image?";
        memory[address] = std::uint8_t(byte);
    }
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
