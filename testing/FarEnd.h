// A far end for tests of the virtual adapter: a socket in the adapter directory that speaks
// the virtual bus from the module's side (docs/virtual-bus.md), records what the host sends,
// sends bytes to the host and can vanish like a pulled plug. Independent of the simulator.
#pragma once

#include "virtualbus/FileDescriptor.h"

#include <QByteArray>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FarEnd {
public:
    FarEnd(std::string description, std::string serial);
    ~FarEnd();
    FarEnd(const FarEnd&) = delete;
    FarEnd& operator=(const FarEnd&) = delete;

    struct Line {
        std::uint32_t baud;
        std::uint8_t dataBits, stopBits, parity;
    };
    struct Character {
        std::uint8_t byte;
        int ninthBit; // 0 or 1; -1 for a character sent with parity none
    };

    bool Listening() const { return listen_.valid(); }
    bool Held() const; // a host holds the adapter open
    // Every record in arrival order: "L <baud> <bits> <stop> <parity>", "C 41", "0 00", "1 01", "P 3".
    QStringList Records() const;
    std::vector<Line> Lines() const;
    std::vector<Character> Characters() const;
    std::size_t CharacterCount() const;
    void ClearRecords();
    // Off: characters are only counted, not kept (for long runs).
    void SetRecording(bool recording);
    // Sends bytes to the host holding the adapter; false when none holds it.
    bool Send(const QByteArray& bytes);
    // Drops the host's connection.
    void Vanish();
    // Off: the far end takes nothing from the connection, so the host's writes back up.
    void SetReading(bool reading);
    std::string SocketPath() const { return path_; }

private:
    void Run();
    void Serve(int connectionFd);
    void Parse();

    std::string description_, serial_, path_;
    varnek::virtualbus::FileDescriptor listen_;
    varnek::virtualbus::FileDescriptor wake_; // eventfd: wakes the serving thread to end
    std::atomic<bool> stopping_{false};
    std::atomic<bool> reading_{true};
    std::thread thread_;

    mutable std::mutex mutex_; // guards everything below
    int heldFd_ = -1;
    QByteArray pending_; // host bytes not yet a whole record
    QStringList records_;
    std::vector<Line> lines_;
    std::vector<Character> characters_;
    std::size_t characterCount_ = 0;
    bool recording_ = true;
};
