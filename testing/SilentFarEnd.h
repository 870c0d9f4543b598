// A far end that never answers, for tests and figures of the listing: a socket in the adapter
// directory that takes every connection and keeps it, silent, until it goes away. Like a
// simulator that hangs, or a program that left a socket behind and no longer serves it.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class SilentFarEnd {
public:
    explicit SilentFarEnd(std::string serial);
    ~SilentFarEnd();
    SilentFarEnd(const SilentFarEnd&) = delete;
    SilentFarEnd& operator=(const SilentFarEnd&) = delete;

    bool Listening() const { return listen_.valid(); }
    // Connections taken so far.
    int Connections() const { return connections_.load(); }

private:
    void Run();

    std::string path_;
    varnek::virtualbus::FileDescriptor listen_;
    varnek::virtualbus::FileDescriptor wake_; // eventfd: wakes the serving thread to end
    std::atomic<int> connections_{0};         // written by the thread, read by the test
    std::thread thread_;
    std::vector<int> held_; // the thread's alone
};
