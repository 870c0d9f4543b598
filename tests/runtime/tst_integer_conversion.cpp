// Field text to integer: every accepted form, every rejected one, and the byte rules.
#include "runtime/Errors.h"
#include "runtime/IntegerConversion.h"

#include <QTest>

using namespace varnek;

// Checks the text-to-integer, byte and increment helpers, mostly through tables: a slot ending in
// _data fills named rows, and Qt Test then runs the slot of the same name once for each row.
// Column names and types must match what that slot fetches with QFETCH. No state passes between
// rows, so a new case needs only a new row.
class IntegerConversionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void converts_data();
    void converts();
    void rejects_data();
    void rejects();
    void lowByte_data();
    void lowByte();
    void splitProgramAddress_data();
    void splitProgramAddress();
    void incrementWraps();
};

// Decimal text is held to the signed 32-bit range, while hexadecimal text is a 32-bit pattern:
// 0x80000000 is accepted here as the smallest value, although 2147483648 is among the rejected
// rows.
void IntegerConversionTest::converts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("value");
    QTest::newRow("plain decimal") << "12" << 12;
    QTest::newRow("one leading blank") << " 12" << 12;
    QTest::newRow("many leading blanks") << "    7" << 7;
    QTest::newRow("plus sign") << "+5" << 5;
    QTest::newRow("minus sign") << "-5" << -5;
    QTest::newRow("decimal leading zeros") << "000123" << 123;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("largest decimal") << "2147483647" << 2147483647;
    // The literal 2147483648 does not fit an int, so negating it would give a type that does not
    // match the qint32 column; subtracting 1 from -2147483647 stays within int.
    QTest::newRow("smallest decimal") << "-2147483648" << qint32(-2147483647 - 1);
    QTest::newRow("dollar hex") << "$10" << 16;
    QTest::newRow("x hex") << "x10" << 16;
    QTest::newRow("X hex") << "X1f" << 31;
    QTest::newRow("0x hex") << "0x10" << 16;
    QTest::newRow("0X hex") << "0XfF" << 255;
    QTest::newRow("negative hex") << "-$10" << -16;
    QTest::newRow("hex 0x80000000 is negative") << "0x80000000" << qint32(-2147483647 - 1);
    QTest::newRow("hex $FFFFFFFF is -1") << "$FFFFFFFF" << -1;
    // The sign applies after the digits are read as a pattern: $FFFFFFFF is -1, and its negation
    // is 1.
    QTest::newRow("minus $FFFFFFFF is 1") << "-$FFFFFFFF" << 1;
    QTest::newRow("hex leading zeros do not count") << "$000000000001" << 1;
    QTest::newRow("eight hex digits after zeros") << "0x00FFFFFFFF" << -1;
    QTest::newRow("hex 1FF") << "$1FF" << 511;
    QTest::newRow("blank then hex") << " 0x81" << 129;
}

void IntegerConversionTest::converts() {
    QFETCH(QString, text);
    QFETCH(qint32, value);
    QCOMPARE(StrToInt(text), value);
    const std::optional<qint32> tried = TryStrToInt(text);
    QVERIFY(tried.has_value());
    QCOMPARE(*tried, value);
}

void IntegerConversionTest::rejects_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("only blanks") << "   ";
    QTest::newRow("trailing blank") << "12 ";
    QTest::newRow("tab before the number") << "\t12";
    QTest::newRow("plus alone") << "+";
    QTest::newRow("minus alone") << "-";
    QTest::newRow("dollar alone") << "$";
    QTest::newRow("0x alone") << "0x";
    QTest::newRow("x alone") << "x";
    QTest::newRow("letters") << "abc";
    QTest::newRow("decimal too large") << "2147483648";
    QTest::newRow("decimal too small") << "-2147483649";
    // Twenty digits exceed even 64 bits, so a range check made only after summing in a 64-bit
    // integer could be fooled by wraparound.
    QTest::newRow("very long decimal") << "99999999999999999999";
    QTest::newRow("ninth significant hex digit") << "$100000000";
    QTest::newRow("bad hex digit") << "0x1G";
    QTest::newRow("two signs") << "--1";
    QTest::newRow("blank after sign") << "- 1";
    QTest::newRow("decimal separator") << "1.5";
    QTest::newRow("sign after prefix") << "$-1";
    QTest::newRow("hex digits without prefix") << "1F";
    // QChar::isDigit accepts this character, so a parser relying on it would fail this row.
    QTest::newRow("non-ASCII digit") << QString::fromUtf8("\xd9\xa1"); // Arabic-Indic one
}

void IntegerConversionTest::rejects() {
    QFETCH(QString, text);
    QVERIFY(!TryStrToInt(text).has_value());
    try {
        StrToInt(text);
        QFAIL("no error raised");
    } catch (const EConvertError& error) {
        // The message quotes the text unchanged, so the row with a trailing blank expects '12 '
        // with the blank inside the quotes.
        QCOMPARE(error.Message(), QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
    }
}

void IntegerConversionTest::lowByte_data() {
    QTest::addColumn<qint32>("value");
    QTest::addColumn<int>("byte");
    QTest::newRow("257 gives 1") << 257 << 1;
    QTest::newRow("300 gives 0x2C") << 300 << 0x2C;
    QTest::newRow("-1 gives 0xFF") << -1 << 0xFF;
    QTest::newRow("511 gives 0xFF") << 511 << 0xFF;
    QTest::newRow("smallest gives 0") << qint32(-2147483647 - 1) << 0;
}

void IntegerConversionTest::lowByte() {
    QFETCH(qint32, value);
    QFETCH(int, byte);
    QCOMPARE(int(LowByte(value)), byte);
}

// The expected high byte follows division by 256, not a shift: -1 / 256 is 0, so the high byte is
// 00, where an arithmetic shift would give FF. For -257 the quotient is -1, hence FF.
void IntegerConversionTest::splitProgramAddress_data() {
    QTest::addColumn<qint32>("address");
    QTest::addColumn<int>("low");
    QTest::addColumn<int>("high");
    QTest::newRow("0x0123") << 0x0123 << 0x23 << 0x01;
    QTest::newRow("300") << 300 << 0x2C << 0x01;
    QTest::newRow("65535") << 65535 << 0xFF << 0xFF;
    QTest::newRow("65536 loses bit 16") << 65536 << 0x00 << 0x00;
    QTest::newRow("-1 truncates toward zero") << -1 << 0xFF << 0x00;
    QTest::newRow("-256") << -256 << 0x00 << 0xFF;
    QTest::newRow("-257") << -257 << 0xFF << 0xFF;
}

void IntegerConversionTest::splitProgramAddress() {
    QFETCH(qint32, address);
    QFETCH(int, low);
    QFETCH(int, high);
    const ProgramAddressBytes bytes = SplitProgramAddress(address);
    QCOMPARE(int(bytes.low), low);
    QCOMPARE(int(bytes.high), high);
}

// A plain signed addition at 2147483647 would be undefined behaviour in C++, so the wrap to the
// smallest value has to be made deliberately.
void IntegerConversionTest::incrementWraps() {
    QCOMPARE(WrappingIncrement(2147483647), qint32(-2147483647 - 1));
    QCOMPARE(WrappingIncrement(-1), 0);
    QCOMPARE(WrappingIncrement(511), 512);
}

QTEST_APPLESS_MAIN(IntegerConversionTest)
#include "tst_integer_conversion.moc"
