// The system calls the tty backend makes, behind one seam: the program's own make them on the
// kernel, a test's double models the kernel's USB serial driver. Results as the kernel's:
// a count or 0 on success, -errno on failure.
#pragma once

#include <cstddef>
#include <poll.h>
#include <string>
#include <sys/types.h>

namespace varnek::driver {

class TtySystem {
public:
    virtual ~TtySystem() = default;
    // Opens the node for reading and writing, non-blocking, not as a controlling terminal.
    virtual int Open(const std::string& path) = 0;
    virtual int Close(int fd) = 0;
    virtual int Flock(int fd, int operation) = 0;
    // request and argument as for ioctl(2): TCGETS2, TCSETS2, TCSETSW2, TIOCEXCL, TIOCGSERIAL,
    // TIOCSSERIAL, TCFLSH, TIOCOUTQ.
    virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual ssize_t Read(int fd, void* buffer, std::size_t count) = 0;
    virtual ssize_t Write(int fd, const void* buffer, std::size_t count) = 0;
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMilliseconds) = 0;
};

// The kernel's own calls.
TtySystem& KernelTtySystem();

} // namespace varnek::driver
