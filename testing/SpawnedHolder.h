// Another program holding a device node open, as a terminal program would: a `sleep` started
// with the node as its standard input, ended when the object goes.
#pragma once

#include <string>
#include <sys/types.h>

namespace varnek::testing {

class SpawnedHolder {
public:
    explicit SpawnedHolder(const std::string& node);
    ~SpawnedHolder();
    SpawnedHolder(const SpawnedHolder&) = delete;
    SpawnedHolder& operator=(const SpawnedHolder&) = delete;

    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

} // namespace varnek::testing
