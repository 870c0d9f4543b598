// The adapter directory's location, creation and checks.
#include "sim/AdapterDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace varnek::simulator {

// Chooses the per-user adapter directory, creates and checks it, and tests serial numbers. The
// directory checks run in order and the first that fails returns its text, so an empty string
// means that all of them passed.
std::filesystem::path defaultAdapterDirectory() {
    const char* runtimeDirectory = std::getenv("XDG_RUNTIME_DIR");
    // A variable that is set but empty counts as unset.
    if (runtimeDirectory != nullptr && *runtimeDirectory != '\0')
        return std::filesystem::path(runtimeDirectory) / "varnek-rs485";
    return std::filesystem::path("/tmp") / ("varnek-rs485-" + std::to_string(::getuid()));
}

std::string prepareAdapterDirectory(const std::filesystem::path& directory) {
    // An entry that already exists is no failure yet; the checks below decide whether it will do.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        return "cannot create the adapter directory " + directory.string() + ": " + std::strerror(errno);
    struct stat status {};
    // lstat reports on a symbolic link itself, not its target, so a link at the default path is
    // refused as not a directory.
    if (::lstat(directory.c_str(), &status) != 0)
        return "cannot examine the adapter directory " + directory.string() + ": " + std::strerror(errno);
    if (!S_ISDIR(status.st_mode))
        return "the adapter directory " + directory.string() + " is not a directory";
    if (status.st_uid != ::geteuid())
        return "the adapter directory " + directory.string() + " belongs to another user";
    // Only the write bits count: mode 0755 passes, 0775 is refused.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "the adapter directory " + directory.string() + " is writable by others";
    return {};
}

bool isValidSerialNumber(const std::string& serialNumber) {
    if (serialNumber.empty() || serialNumber.size() > 49) return false;
    for (const char character : serialNumber) {
        // Spelled-out ranges keep the set the same in every locale; slash, dot and blank are
        // refused.
        const bool allowed = (character >= 'A' && character <= 'Z') ||
                             (character >= 'a' && character <= 'z') ||
                             (character >= '0' && character <= '9') || character == '-' || character == '_';
        if (!allowed) return false;
    }
    return true;
}

} // namespace varnek::simulator
