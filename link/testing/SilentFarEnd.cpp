// The far end that never answers.
#include "link/testing/SilentFarEnd.h"

#include "link/driver/AdapterDirectory.h"

#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Listens on a Unix socket named after the serial in the adapter directory and accepts connections
// without reading or writing a byte on them. The constructor sets up the socket and starts a
// thread in Run; if setup fails, no thread starts. The destructor wakes that thread through an
// eventfd and joins it before closing the descriptors, as held_ is filled by the thread.
SilentFarEnd::SilentFarEnd(std::string serial) {
    const auto directory = varnek::driver::TrustedAdapterDirectory();
    if (!directory) return;
    path_ = *directory + "/" + serial + ".sock";
    unlink(path_.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path_.size() >= sizeof(address.sun_path)) return;
    std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listenFd_, 64) != 0) {
        close(listenFd_);
        listenFd_ = -1;
        return;
    }
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

SilentFarEnd::~SilentFarEnd() {
    if (listenFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wakeFd_, &one, sizeof(one));
    thread_.join();
    for (const int held : held_)
        close(held);
    close(listenFd_);
    close(wakeFd_);
    unlink(path_.c_str());
}

void SilentFarEnd::Run() {
    for (;;) {
        pollfd entries[2] = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) continue;
        // The wake-up is never read, so it stays visible until this check ends the loop.
        if (entries[0].revents != 0) return;
        for (;;) {
            const int connection = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // The listening socket is non-blocking, so accept4 fails once the queue is empty
            // instead of blocking the thread beyond the destructor's reach.
            if (connection < 0) break;
            held_.push_back(connection);
            ++connections_;
        }
    }
}
