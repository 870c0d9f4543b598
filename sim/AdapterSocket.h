// The listening socket of one virtual adapter: claims the name <serial>.sock in the adapter
// directory, replacing a socket left by a simulator that died, and removes it again at the end.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <filesystem>
#include <string>
#include <sys/types.h>

namespace varnek::simulator {

using virtualbus::FileDescriptor;

class AdapterSocket {
public:
    AdapterSocket() = default;
    AdapterSocket(const AdapterSocket&) = delete;
    AdapterSocket& operator=(const AdapterSocket&) = delete;
    ~AdapterSocket() { remove(); }

    // Binds and listens (non-blocking). Returns an error text, empty on success. A live
    // simulator answering on the same name is an error; a dead one's socket is replaced.
    std::string listen(const std::filesystem::path& directory, const std::string& serialNumber);

    // Closes the socket and removes its name, unless another simulator has taken the name since.
    void remove();

    int descriptor() const { return socket_.get(); }
    const std::filesystem::path& path() const { return path_; }

private:
    FileDescriptor socket_;
    std::filesystem::path path_;
    ino_t inode_ = 0;
};

} // namespace varnek::simulator
