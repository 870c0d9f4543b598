// Scans /proc/<pid>/fd of every process this user may look into for a descriptor on the node.
// A node that is a link (as test beds make them) is compared by the file it names.
#include "link/driver/tty/TtyHolders.h"

#include <cctype>
#include <dirent.h>
#include <fstream>
#include <limits.h>
#include <unistd.h>

namespace varnek::driver {
namespace {

std::string LinkTarget(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof(target) - 1);
    if (length <= 0) return {};
    return std::string(target, static_cast<std::size_t>(length));
}

// The name the node's descriptors carry in /proc: the node itself, or the file it links to.
std::string Resolved(const std::string& path) {
    const std::string target = LinkTarget(path);
    return !target.empty() && target.front() == '/' ? target : path;
}

bool IsNumber(const char* name) {
    if (*name == '\0') return false;
    for (; *name != '\0'; ++name)
        if (std::isdigit(static_cast<unsigned char>(*name)) == 0) return false;
    return true;
}

bool HasOpen(const std::string& processPath, const std::string& wanted) {
    const std::string fdPath = processPath + "/fd";
    DIR* descriptors = ::opendir(fdPath.c_str());
    if (descriptors == nullptr) return false; // another user's process: not visible
    bool found = false;
    while (dirent* entry = ::readdir(descriptors)) {
        if (!IsNumber(entry->d_name)) continue;
        if (LinkTarget(fdPath + '/' + entry->d_name) == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(descriptors);
    return found;
}

} // namespace

std::optional<TtyHolder> OtherTtyHolder(const std::string& ttyPath) {
    const std::string wanted = Resolved(ttyPath);
    const std::string self = std::to_string(::getpid());
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) return std::nullopt;
    std::optional<TtyHolder> holder;
    while (dirent* entry = ::readdir(processes)) {
        if (!IsNumber(entry->d_name) || self == entry->d_name) continue;
        const std::string processPath = std::string("/proc/") + entry->d_name;
        if (!HasOpen(processPath, wanted)) continue;
        TtyHolder found;
        found.pid = std::stoi(entry->d_name);
        std::ifstream name(processPath + "/comm");
        std::getline(name, found.program);
        holder = found;
        break;
    }
    ::closedir(processes);
    return holder;
}

bool TtyPermitted(const std::string& ttyPath) {
    return ::access(ttyPath.c_str(), R_OK | W_OK) == 0;
}

} // namespace varnek::driver
