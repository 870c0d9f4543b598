// The adapter `varnek bridge` opened for the desk, reached through the driver layer's FT_ calls
// as `varnek` reaches it: the desk's host records become line settings and writes, and the
// module's bytes are collected for the desk.
//
// Threads: the bridge's thread makes every call that writes or sets the line (apply, close);
// the reader thread, started by the open, owns the one overlapped read and hands what it read
// over through received_ (under receivedMutex_), then signals wakeDescriptor() so that the
// bridge's thread, waiting in poll, takes it.
#pragma once

#include "link/driver/D2XX.h"
#include "virtualbus/FileDescriptor.h"
#include "virtualbus/HostRecord.h"

#include <QString>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace varnek::cli {

class BridgeAdapter {
public:
    // Opens the adapter with this serial number through the FT_ calls, exclusively, with the
    // transfer sizes, latency timer and time-outs `varnek` uses, its buffers purged; starts the
    // reader thread. Empty when it cannot be opened.
    static std::unique_ptr<BridgeAdapter> open(const std::string& serialNumber);
    ~BridgeAdapter();
    BridgeAdapter(const BridgeAdapter&) = delete;
    BridgeAdapter& operator=(const BridgeAdapter&) = delete;

    // Puts the desk's records on the adapter in order. Consecutive characters with the same ninth
    // bit go in one write; a character with another ninth bit first changes the parity (mark for
    // 1, space for 0, none for no ninth bit). A line record changes the baud rate, word length
    // and stop bits where they differ from the line as set; its parity is only what the desk's
    // driver had in force, since the characters carry their own. Returns false once the adapter
    // is gone (a write or line change refused as by a pulled plug).
    bool apply(const std::vector<virtualbus::HostRecord>& records);

    // Readable when the reader thread has handed over bytes or found the adapter gone.
    int wakeDescriptor() const { return wake_.get(); }
    // The bytes the module sent since the last call, at most limit (the rest wait); clears the
    // wake signal.
    std::vector<std::uint8_t> takeReceived(std::size_t limit);
    // Bytes the reader thread had to drop because the bridge's thread did not take them in time.
    std::uint64_t dropped() const { return dropped_.load(); }
    // Whether the adapter is gone (the reader thread's reads, or a write, refused).
    bool lost() const { return lost_.load(); }
    // Line changes made so far (parity, word length, stop bits, baud rate), for diagnostics.
    std::uint64_t lineChanges() const { return lineChanges_; }

private:
    BridgeAdapter(FT_HANDLE handle, virtualbus::FileDescriptor wake);
    void readLoop();
    void store(const std::uint8_t* bytes, std::size_t count);
    void signalWake();
    bool setParity(std::uint8_t parity);
    bool applyLine(const virtualbus::LineRecord& line);
    bool writeCharacters(const std::vector<std::uint8_t>& bytes);

    const FT_HANDLE handle_;
    virtualbus::FileDescriptor wake_; // an eventfd: the reader thread writes, the bridge's thread reads

    // The line as set, the bridge's thread's alone. Unknown until the first line record.
    std::optional<virtualbus::LineRecord> line_;
    std::uint8_t parity_ = FT_PARITY_NONE;
    std::uint64_t lineChanges_ = 0;

    // Written by the bridge's thread (false at close), read by the reader thread.
    std::atomic<bool> running_{true};
    // Set by either thread when the adapter is gone; read by the bridge's thread.
    std::atomic<bool> lost_{false};
    // Written by the reader thread, read by the bridge's thread.
    std::atomic<std::uint64_t> dropped_{0};
    std::mutex receivedMutex_; // guards received_
    std::vector<std::uint8_t> received_;
    std::thread reader_;
};

} // namespace varnek::cli
