// The bench's side of the bridge conversation: the desk's requests however the stream is cut
// into reads, the bytes after an open kept for the records, and the answers' bytes written out
// by hand, with their limits.
#include "virtualbus/BridgeRequests.h"

#include <QTest>
#include <vector>

using namespace varnek::virtualbus;
using Bytes = std::vector<std::uint8_t>;

class BridgeRequestsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void requestsInAnyCut_data();
    void requestsInAnyCut();
    void listAnswer();
    void listAnswerKeepsItsLimits();
    void openAnswers();
};

namespace {

// The magic, a list, an open of "AB", and the first record after it.
const Bytes stream{'V', 'R', 'S', '2', 'Q', 'O', 2, 'A', 'B', '1', 0x01};

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

} // namespace

void BridgeRequestsTest::requestsInAnyCut_data() {
    QTest::addColumn<int>("pieceSize");
    QTest::newRow("all at once") << int(stream.size());
    QTest::newRow("byte by byte") << 1;
    QTest::newRow("in threes") << 3;
}

void BridgeRequestsTest::requestsInAnyCut() {
    QFETCH(int, pieceSize);
    BridgeRequestReader reader;
    std::vector<BridgeRequest> requests;
    for (std::size_t at = 0; at < stream.size() && requests.size() < 2; at += std::size_t(pieceSize)) {
        reader.feed({stream.data() + at, std::min(std::size_t(pieceSize), stream.size() - at)});
        BridgeRequest request;
        std::string error;
        BridgeRequestReader::Result result;
        while (requests.size() < 2 &&
               (result = reader.next(request, error)) == BridgeRequestReader::Result::Request)
            requests.push_back(request);
        QVERIFY2(requests.size() == 2 || result == BridgeRequestReader::Result::NeedMore, error.c_str());
    }
    QCOMPARE(requests.size(), 2u);
    QCOMPARE(requests[0].kind, BridgeRequest::Kind::List);
    QCOMPARE(requests[1].kind, BridgeRequest::Kind::Open);
    QCOMPARE(requests[1].serialNumber, std::string("AB"));
    // What came after the open, as far as it was fed, is the records'.
    const Bytes rest = reader.takeRest();
    const Bytes records(stream.end() - 2, stream.end());
    QVERIFY(std::equal(rest.begin(), rest.end(), records.begin()));
}

void BridgeRequestsTest::listAnswer() {
    const Bytes expected{'N', 2,   12,  'V', 'a', 'r', 'n', 'e', 'k', ' ', 'R', 'S', '4', '8',
                         '5', 2,   'A', '1', 'F', 0,   12,  'V', 'a', 'r', 'n', 'e', 'k', ' ',
                         'R', 'S', '4', '8', '5', 2,   'B', '2', 'B', 3,   'm', 'i', 'n'};
    QCOMPARE(
        encodeListAnswer({{"Varnek RS485", "A1", accessFree}, {"Varnek RS485", "B2", accessBusy, "min"}}),
        expected);
    QCOMPARE(encodeListAnswer({}), (Bytes{'N', 0}));
}

void BridgeRequestsTest::listAnswerKeepsItsLimits() {
    // A description cut at 63 bytes, never inside a character: "ä" is two bytes, and the 62 "x"
    // before it leave room for only one of them.
    const std::string description = std::string(62, 'x') + "\xC3\xA4";
    std::vector<BridgeAdapter> adapters{{description, "S", accessNoPermission, std::string(300, 'h')},
                                        {"no serial number", "", accessFree},
                                        {"too long a serial number", std::string(50, 'S'), accessFree}};
    Bytes answer = encodeListAnswer(adapters);
    Bytes expected{'N', 1, 62};
    expected.insert(expected.end(), 62, 'x');
    expected.insert(expected.end(), {1, 'S', 'P', 200});
    expected.insert(expected.end(), 200, 'h');
    QCOMPARE(answer, expected);
    // At most 64 adapters.
    adapters.assign(70, {"Varnek RS485", "S", accessFree});
    answer = encodeListAnswer(adapters);
    QCOMPARE(answer[1], std::uint8_t(64));
    QCOMPARE(answer.size(), 2 + 64 * (1 + 12 + 1 + 1 + 1 + 1u));
}

void BridgeRequestsTest::openAnswers() {
    QCOMPARE(encodeOpenAnswer(acceptedAnswer), (Bytes{'A'}));
    QCOMPARE(encodeOpenAnswer(busyAnswer, "minicom"), (Bytes{'B', 7, 'm', 'i', 'n', 'i', 'c', 'o', 'm'}));
    Bytes refused{'R', 200};
    const Bytes reason = bytesOf(std::string(250, 'r'));
    refused.insert(refused.end(), reason.begin(), reason.begin() + 200);
    QCOMPARE(encodeOpenAnswer(refusedAnswer, std::string(250, 'r')), refused);
}

QTEST_APPLESS_MAIN(BridgeRequestsTest)
#include "tst_bridge_requests.moc"
