// The bench's side of the bridge conversation (protocol version 2, docs/virtual-bus.md): the
// desk's requests split from its byte stream, and the answers written for them. Qt-free.
#pragma once

#include "virtualbus/VirtualBusWire.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace varnek::virtualbus {

struct BridgeRequest {
    enum class Kind : std::uint8_t { List, Open };
    Kind kind = Kind::List;
    std::string serialNumber{}; // Kind::Open
};

// Wire format, desk to bench: the magic 'V' 'R' 'S' '2' once, then requests:
//   'Q'                         list the adapters
//   'O', length m, m bytes      open the adapter with that serial number (1 to 49 bytes)
// Requests may arrive split across reads. The reader holds at most one incomplete request
// besides the bytes handed to feed since the last call of next(); the caller feeds bounded
// pieces and takes every request before it feeds more.
class BridgeRequestReader {
public:
    enum class Result : std::uint8_t { NeedMore, Request, Malformed };

    void feed(std::span<const std::uint8_t> bytes);
    // The next whole request. Malformed (with a reason in error) for a wrong magic, an unknown
    // request or a serial number of a length outside 1 to 49: the stream cannot be read on,
    // and every later call answers Malformed.
    Result next(BridgeRequest& request, std::string& error);
    // The bytes after the last request taken: once an open was accepted they are the first
    // of the host records.
    std::vector<std::uint8_t> takeRest();

private:
    std::vector<std::uint8_t> pending_;
    bool magicSeen_ = false;
    bool broken_ = false;
};

// One adapter of a list answer.
struct BridgeAdapter {
    std::string description;
    std::string serialNumber;
    char access = accessFree; // accessFree, accessBusy or accessNoPermission
    std::string holder{};
};

// The list answer: 'N', a count, then each adapter. Adapters beyond maximumBridgeAdapters, and
// those whose serial number is empty or longer than maximumSerialNumber, are left out;
// descriptions longer than maximumDescription and holders longer than maximumBridgeText are
// cut at a character boundary.
std::vector<std::uint8_t> encodeListAnswer(const std::vector<BridgeAdapter>& adapters);
// An open's answer: acceptedAnswer alone, or busyAnswer or refusedAnswer with its text (the
// holder or the reason, cut to maximumBridgeText bytes at a character boundary).
std::vector<std::uint8_t> encodeOpenAnswer(char answer, const std::string& text = {});

} // namespace varnek::virtualbus
