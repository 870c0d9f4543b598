// The identity answer of the virtual bus: what the simulator and the far ends write is what
// the listing reads, an answer read before it is whole waits for the rest, and answers the
// listing must not take are told apart.
#include "virtualbus/IdentityRecord.h"

#include <QtTest>

namespace wire = varnek::virtualbus;
using State = wire::IdentityReading::State;

Q_DECLARE_METATYPE(State)

namespace {

std::string Text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

class IdentityRecordTest : public QObject {
    Q_OBJECT
private slots:
    void roundTrip_data() {
        QTest::addColumn<QByteArray>("description");
        QTest::addColumn<QByteArray>("serialNumber");
        QTest::newRow("ours") << QByteArray("Varnek RS485") << QByteArray("VSIM0001");
        QTest::newRow("empty description") << QByteArray() << QByteArray("A");
        QTest::newRow("longest texts") << QByteArray(63, 'd') << QByteArray(49, 's');
    }
    // Every prefix of the answer is incomplete; the whole answer reads back its texts.
    void roundTrip() {
        QFETCH(QByteArray, description);
        QFETCH(QByteArray, serialNumber);
        const std::string answer =
            Text(wire::encodeIdentity(description.toStdString(), serialNumber.toStdString()));
        for (std::size_t size = 0; size < answer.size(); ++size)
            QCOMPARE(wire::readIdentity(std::string_view(answer).substr(0, size)).state, State::Incomplete);
        const wire::IdentityReading reading = wire::readIdentity(answer + "trailing");
        QCOMPARE(reading.state, State::Complete);
        QCOMPARE(reading.identity.description, description.toStdString());
        QCOMPARE(reading.identity.serialNumber, serialNumber.toStdString());
    }

    // Texts longer than the bus allows are cut, so the answer stays readable.
    void encodingCutsLongTexts() {
        const std::string answer = Text(wire::encodeIdentity(std::string(70, 'd'), std::string(60, 's')));
        QCOMPARE(answer.size(), wire::maximumIdentitySize);
        const wire::IdentityReading reading = wire::readIdentity(answer);
        QCOMPARE(reading.state, State::Complete);
        QCOMPARE(reading.identity.description, std::string(63, 'd'));
        QCOMPARE(reading.identity.serialNumber, std::string(49, 's'));
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("busy answer") << QByteArray("B");
        QTest::newRow("description too long") << QByteArray("I\x40");
        QTest::newRow("serial number too long") << QByteArray("I\x01"
                                                              "d\x32");
        QTest::newRow("empty serial number") << QByteArray("I\x01"
                                                           "d\x00",
                                                           4);
        QTest::newRow("serial number with a slash") << QByteArray("I\x01"
                                                                  "d\x03"
                                                                  "a/b");
        QTest::newRow("serial number with a space") << QByteArray("I\x01"
                                                                  "d\x03"
                                                                  "a b");
    }
    void malformed() {
        QFETCH(QByteArray, answer);
        QCOMPARE(wire::readIdentity(answer.toStdString()).state, State::Malformed);
    }
};

QTEST_GUILESS_MAIN(IdentityRecordTest)
#include "tst_identity_record.moc"
