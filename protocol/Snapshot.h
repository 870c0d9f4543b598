// The variable snapshot: the module's 50-byte answer to the read-variables request. Byte 0 is
// the acknowledge, then the status byte ST, the external inputs Ie, the inputs Ii, the output
// bytes Oo and Oi, the markers Mo and Mi, and the 42 variable bytes 0x00 to 0x29.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace varnek {

namespace SnapshotIndex {
inline constexpr int acknowledge = 0;
inline constexpr int status = 1;         // ST
inline constexpr int externalInputs = 2; // Ie
inline constexpr int inputs = 3;         // Ii
inline constexpr int outputLatch = 4;    // Oo
inline constexpr int outputs = 5;        // Oi
inline constexpr int markersOut = 6;     // Mo
inline constexpr int markersIn = 7;      // Mi
inline constexpr int firstVariable = 8;
} // namespace SnapshotIndex

inline constexpr int kSnapshotLength = 50;
inline constexpr int kVariableCount = kSnapshotLength - SnapshotIndex::firstVariable;

// A snapshot's bytes as the module sends them, indexed by SnapshotIndex (the acknowledge first).
using SnapshotBytes = std::array<std::uint8_t, kSnapshotLength>;

// The names of snapshot bytes 1 to 7, as the heading above the snapshot line shows them.
inline constexpr std::array<std::string_view, 7> kSnapshotByteNames{"ST", "Ie", "Ii", "Oo", "Oi", "Mo", "Mi"};

// A snapshot taken apart; bytes[i] is byte i + 1 of the reply (ST first, named above).
struct Snapshot {
    std::array<std::uint8_t, kSnapshotByteNames.size()> bytes{};
    std::array<std::uint8_t, kVariableCount> variables{};

    std::uint8_t status() const { return bytes[SnapshotIndex::status - 1]; }
    std::uint8_t externalInputs() const { return bytes[SnapshotIndex::externalInputs - 1]; }
    std::uint8_t inputs() const { return bytes[SnapshotIndex::inputs - 1]; }
    std::uint8_t outputs() const { return bytes[SnapshotIndex::outputs - 1]; }
};

// The snapshot in a reply of exactly kSnapshotLength bytes that begins with the acknowledge;
// nothing for any other reply.
std::optional<Snapshot> decodeSnapshot(std::span<const std::uint8_t> reply);

} // namespace varnek
