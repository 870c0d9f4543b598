// posix_spawn (not fork), so that it also runs under the thread sanitizer; spawn returns once
// the child runs `sleep`, so /proc already shows it by that name.
#include "testing/SpawnedHolder.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace varnek::testing {

SpawnedHolder::SpawnedHolder(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    char program[] = "sleep";
    char seconds[] = "300";
    char* arguments[] = {program, seconds, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, "sleep", &actions, nullptr, arguments, environ) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fd);
}

SpawnedHolder::~SpawnedHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

} // namespace varnek::testing
