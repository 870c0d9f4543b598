// The receive store of every open adapter: the bytes it has received from the line and the
// link has not read yet. Bounded like a real chip's and driver's buffers: what arrives while
// it is full is dropped and counted, so a far end that floods cannot make the program grow.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace varnek::driver {

// What an open adapter holds of received bytes the link has not read: as much as the link's
// own receive ring.
inline constexpr std::size_t receiveCapacity = 262144;

// A ring of fixed capacity, allocated once. Not synchronised: its owner's lock guards it.
class ReceiveBuffer {
public:
    explicit ReceiveBuffer(std::size_t capacity = receiveCapacity) : bytes_(capacity) {}

    bool Empty() const { return size_ == 0; }
    std::size_t Size() const { return size_; }
    // Bytes dropped since creation because the buffer was full.
    std::uint64_t Dropped() const { return dropped_; }

    // Stores what fits, in order; returns how many of the bytes were dropped.
    std::size_t Append(const std::uint8_t* data, std::size_t count) {
        const std::size_t fitting = std::min(count, bytes_.size() - size_);
        const std::size_t end = (start_ + size_) % bytes_.size();
        // Up to the end of the storage, then on from its start.
        const std::size_t first = std::min(fitting, bytes_.size() - end);
        std::copy_n(data, first, bytes_.begin() + std::ptrdiff_t(end));
        std::copy_n(data + first, fitting - first, bytes_.begin());
        size_ += fitting;
        dropped_ += count - fitting;
        return count - fitting;
    }

    // Moves up to count of the oldest bytes to buffer; returns how many.
    std::size_t Take(std::uint8_t* buffer, std::size_t count) {
        const std::size_t taken = std::min(count, size_);
        const std::size_t first = std::min(taken, bytes_.size() - start_);
        std::copy_n(bytes_.begin() + std::ptrdiff_t(start_), first, buffer);
        std::copy_n(bytes_.begin(), taken - first, buffer + first);
        start_ = (start_ + taken) % bytes_.size();
        size_ -= taken;
        return taken;
    }

    void Clear() {
        start_ = 0;
        size_ = 0;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t start_ = 0; // position of the oldest byte
    std::size_t size_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace varnek::driver
