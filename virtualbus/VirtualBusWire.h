// The bytes of the virtual bus, the conversation between the driver layer's virtual adapter
// and the module simulator over a Unix stream socket (docs/virtual-bus.md). Both sides, and
// the test far ends, include this one header, so the two ends cannot drift apart. Qt-free.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace varnek::virtualbus {

// A connection starts with the hello: the magic (protocol version 1), then one request byte.
inline constexpr char helloMagic[] = {'V', 'R', 'S', '1'};
inline constexpr std::size_t helloSize = sizeof(helloMagic) + 1;
inline constexpr char queryRequest = 'Q';
inline constexpr char openRequest = 'O';

// The simulator's answers: identity (to a query; length-prefixed description and serial
// number follow), accepted or busy (to an open).
inline constexpr char identityAnswer = 'I';
inline constexpr char acceptedAnswer = 'A';
inline constexpr char busyAnswer = 'B';

// Host-to-bus records after an accepted open, each starting with its type byte.
// Line: baud (4 bytes, little-endian), data bits, stop-bit code, parity code.
inline constexpr char lineRecord = 'L';
inline constexpr std::size_t lineRecordSize = 8;
// Characters: the type byte gives the ninth (parity) bit, then the data byte.
inline constexpr char characterWithoutNinthBit = 'C';
inline constexpr char characterNinthBitZero = '0';
inline constexpr char characterNinthBitOne = '1';
// Purge: a mask byte (1 receive, 2 transmit, 3 both); informational.
inline constexpr char purgeRecord = 'P';
inline constexpr std::size_t shortRecordSize = 2;

// The bridge conversation (protocol version 2): `varnek bridge` on a bench machine speaks it on
// its standard input and output, with ssh between it and the desk. After the magic, the desk
// sends requests, one at a time, each answered before the next:
//   'Q'                     the list: 'N', a count byte (at most maximumBridgeAdapters), then
//                           per adapter a length byte and the description, a length byte and the
//                           serial number, an access byte, a length byte and the holder
//   'O', length, serial     open: 'A' accepted (from then on the version 1 records and bytes
//                           flow as on an accepted virtual adapter), 'B' busy or 'R' refused,
//                           each followed by a length byte and a text (holder or reason)
inline constexpr char bridgeMagic[] = {'V', 'R', 'S', '2'};
inline constexpr char listAnswer = 'N';
inline constexpr char refusedAnswer = 'R';
// The access byte of a listed adapter.
inline constexpr char accessFree = 'F';
inline constexpr char accessBusy = 'B';
inline constexpr char accessNoPermission = 'P';
// Most adapters one list answer carries, and the longest holder or reason text.
inline constexpr std::size_t maximumBridgeAdapters = 64;
inline constexpr std::size_t maximumBridgeText = 200;

// Longest USB description and serial number an identity answer may carry.
inline constexpr std::size_t maximumDescription = 63;
inline constexpr std::size_t maximumSerialNumber = 49;

// Serial numbers name socket files, so only 1 to 49 characters of A-Z, a-z, 0-9, '-' and '_'.
constexpr bool isValidSerialNumber(std::string_view serialNumber) {
    if (serialNumber.empty() || serialNumber.size() > maximumSerialNumber) return false;
    return std::all_of(serialNumber.begin(), serialNumber.end(), [](char character) {
        return (character >= 'A' && character <= 'Z') || (character >= 'a' && character <= 'z') ||
               (character >= '0' && character <= '9') || character == '-' || character == '_';
    });
}

} // namespace varnek::virtualbus
