// The tty backend's system calls made on the kernel.
#include "link/driver/tty/TtySystem.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace varnek::driver {
namespace {

// Folds the -1 and errno convention into one value: a failed open with errno EBUSY comes back as
// -EBUSY, which callers compare directly. errno must be read before another call can overwrite it.
long Result(long result) {
    return result < 0 ? -errno : result;
}

class KernelTty final : public TtySystem {
public:
    // O_NONBLOCK makes an idle read or full write return -EAGAIN instead of blocking; O_CLOEXEC
    // keeps the descriptor, and the flock on it, out of programs started later.
    int Open(const std::string& path) override {
        return static_cast<int>(Result(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)));
    }
    int Close(int fd) override { return static_cast<int>(Result(::close(fd))); }
    int Flock(int fd, int operation) override { return static_cast<int>(Result(::flock(fd, operation))); }
    // The argument is not always a pointer: TCFLSH takes an integer cast to one.
    int Ioctl(int fd, unsigned long request, void* argument) override {
        return static_cast<int>(Result(::ioctl(fd, request, argument)));
    }
    ssize_t Read(int fd, void* buffer, std::size_t count) override {
        return Result(::read(fd, buffer, count));
    }
    ssize_t Write(int fd, const void* buffer, std::size_t count) override {
        return Result(::write(fd, buffer, count));
    }
    int Poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) override {
        return static_cast<int>(Result(::poll(fds, count, timeoutMilliseconds)));
    }
};

} // namespace

TtySystem& KernelTtySystem() {
    // Holds no state, so every adapter can share it across threads.
    static KernelTty system;
    return system;
}

} // namespace varnek::driver
