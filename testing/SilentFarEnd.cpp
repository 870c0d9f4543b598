// The far end that never answers.
#include "testing/SilentFarEnd.h"

#include "link/driver/virtual/AdapterDirectory.h"
#include "virtualbus/AdapterFolder.h"

#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

SilentFarEnd::SilentFarEnd(std::string serial) {
    const auto directory = varnek::driver::TrustedAdapterDirectory();
    // Without a directory listen_ stays invalid: Listening() is false, no thread starts and the
    // destructor has nothing to undo.
    if (!directory) return;
    path_ = *directory + "/" + serial + ".sock";
    // A socket file left at this path would make binding to it fail.
    unlink(path_.c_str());
    listen_ = varnek::virtualbus::listenAt(path_, SOCK_NONBLOCK, 64);
    if (!listen_.valid()) return;
    // Must exist before the thread starts, since Run() polls it.
    wake_ = varnek::virtualbus::FileDescriptor(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    thread_ = std::thread([this] { Run(); });
}

SilentFarEnd::~SilentFarEnd() {
    if (!listen_.valid()) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write(wake_.get(), &one, sizeof(one));
    // The thread fills held_ without a lock, so it must have ended before the connections are
    // closed.
    thread_.join();
    for (const int held : held_)
        close(held);
    listen_.reset();
    wake_.reset();
    unlink(path_.c_str());
}

void SilentFarEnd::Run() {
    for (;;) {
        pollfd entries[2] = {{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
        if (poll(entries, 2, -1) < 0) continue;
        if (entries[0].revents != 0) return;
        for (;;) {
            const int connection = accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            // The listening socket does not block, so an empty queue ends this loop and returns to
            // poll, where the wake-up is seen.
            if (connection < 0) break;
            held_.push_back(connection);
            ++connections_;
        }
    }
}
