// The user area of an FTDI EEPROM image: where the string descriptors end, where the checksum
// begins, and the images whose strings or size leave no user area.
#include "link/driver/usb/EepromUserArea.h"

#include <QtTest>
#include <array>

class EepromUserAreaTest : public QObject {
    Q_OBJECT
private slots:
    void userArea_data() {
        QTest::addColumn<int>("size");
        // Offset byte (bit 7 set as the chips write it) and length of the manufacturer,
        // description and serial number strings.
        QTest::addColumn<QList<int>>("strings");
        QTest::addColumn<int>("begin"); // where the user area begins in the image
        QTest::addColumn<int>("end");   // where it ends; begin == end: no user area

        QTest::newRow("FT232R: behind the serial number, up to the checksum")
            << 128 << QList<int>{0x98, 0x10, 0xA8, 0x1A, 0xC2, 0x12} << 0x54 << 0x7E;
        QTest::newRow("FT230X: offsets within 256 bytes")
            << 256 << QList<int>{0xA0, 0x10, 0xB0, 0x1A, 0xCA, 0x12} << 0xDC << 0xFE;
        QTest::newRow("strings in another order: the one ending last counts")
            << 128 << QList<int>{0xC2, 0x12, 0x98, 0x10, 0xA8, 0x1A} << 0x54 << 0x7E;
        QTest::newRow("no strings: from the end of the string table")
            << 128 << QList<int>{0, 0, 0, 0, 0, 0} << 0x14 << 0x7E;
        QTest::newRow("strings reach the checksum")
            << 128 << QList<int>{0x98, 0x10, 0xA8, 0x56, 0, 0} << 0 << 0;
        QTest::newRow("strings run past the end") << 128 << QList<int>{0x98, 0xFF, 0, 0, 0, 0} << 0 << 0;
        QTest::newRow("size larger than the image") << 512 << QList<int>{0, 0, 0, 0, 0, 0} << 0 << 0;
        QTest::newRow("size not a power of two") << 200 << QList<int>{0, 0, 0, 0, 0, 0} << 0 << 0;
        QTest::newRow("size without room for a user area") << 16 << QList<int>{0, 0, 0, 0, 0, 0} << 0 << 0;
    }

    void userArea() {
        QFETCH(int, size);
        QFETCH(QList<int>, strings);
        QFETCH(int, begin);
        QFETCH(int, end);
        // Every byte holds its own position, so the area shows where it was cut.
        std::array<std::uint8_t, 256> image{};
        for (std::size_t i = 0; i < image.size(); ++i)
            image[i] = std::uint8_t(i);
        for (int i = 0; i < strings.size(); ++i)
            image[std::size_t(0x0E + i)] = std::uint8_t(strings[i]);
        const std::vector<std::uint8_t> area = varnek::driver::eepromUserArea(image, std::size_t(size));
        std::vector<std::uint8_t> expected;
        for (int i = begin; i < end; ++i)
            expected.push_back(std::uint8_t(i));
        QCOMPARE(area, expected);
    }
};

QTEST_GUILESS_MAIN(EepromUserAreaTest)
#include "tst_eeprom_user_area.moc"
