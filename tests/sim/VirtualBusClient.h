// The driver's side of a virtual adapter, reduced to what the simulator's tests need: hello,
// line records, characters with a chosen ninth bit, and reading what the module sends back.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace varnek::testing {

// How the characters of a frame get their ninth bit.
enum class ParityStyle {
    MarkThenSpace, // as the program sends: address mark, everything else space
    None,          // parity none: no ninth bit at all
    Even,
    Odd,
    AllSpace, // the address lacks its mark
    AllMark,  // the body carries marks
};

struct LineChoice {
    std::uint32_t baud = 750000;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBitCode = 0;
};

class VirtualBusClient {
public:
    VirtualBusClient() = default;
    VirtualBusClient(const VirtualBusClient&) = delete;
    VirtualBusClient& operator=(const VirtualBusClient&) = delete;
    ~VirtualBusClient();

    bool connectTo(const QString& socketPath);
    // Connects and sends an open hello; returns the one-byte answer ('A' or 'B'), 0 when none came.
    char open(const QString& socketPath);
    bool send(const QByteArray& bytes);
    // Waits up to timeoutMs for count bytes; returns those that came.
    QByteArray read(int count, int timeoutMs = 10000);
    // Reads until the far end closes (or timeoutMs passes); returns all bytes read.
    QByteArray readUntilClosed(int timeoutMs = 10000);
    void close();

    static QByteArray hello(char request);
    static QByteArray lineRecord(const LineChoice& line, std::uint8_t parityCode);
    static QByteArray characterRecord(char kind, std::uint8_t data);
    // The records the driver produces for one frame written like the program's SendFrame:
    // a line record before the address and another after it, then one record per character.
    static QByteArray frame(std::uint8_t address, const std::vector<std::uint8_t>& body,
                            const LineChoice& line = {}, ParityStyle style = ParityStyle::MarkThenSpace);

private:
    int socket_ = -1;
};

} // namespace varnek::testing
