// Tests of the spin box's pure rules: the value of a text, stepping, the repair on leaving,
// the key-acceptance rule, the key-to-character mapping, the inner layout and the arrows.
#include "controls/spin/SpinGlyphs.h"
#include "controls/spin/SpinKeyRules.h"
#include "controls/spin/SpinLayout.h"
#include "controls/spin/SpinValueRules.h"

#include <QtTest>
#include <cstdint>
#include <limits>

namespace {
// Runs pure functions on fixed inputs and compares the results with known answers. A function
// ending in _data fills a table whose rows carry the inputs and the expected result. QtTest then
// runs the test of the same name once per row, and QFETCH reads the columns back by name. The
// tests of the reversed range, the text area and the arrows compare directly, without a table. No
// state passes from one test to the next, so a single test can be run on its own.
constexpr std::int32_t Int32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t Int32Max = std::numeric_limits<std::int32_t>::max();
} // namespace

// QtTest finds the private slots through the meta-object and pairs a test with its table by name,
// as valueOfText with valueOfText_data. Renaming just one of the two leaves QFETCH without its
// columns, and the test fails.
class SpinRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void valueOfText_data();
    void valueOfText();
    void steppedValue_data();
    void steppedValue();
    void reversedRangeIsDefined();
    void textNeedsRepair_data();
    void textNeedsRepair();
    void acceptsCharacter_data();
    void acceptsCharacter();
    void typedCharacter_data();
    void typedCharacter();
    void buttonPairRect_data();
    void buttonPairRect();
    void buttonHalves_data();
    void buttonHalves();
    void textArea();
    void minimumHeight_data();
    void minimumHeight();
    void arrowImages();
};

// A text that is no number reads as min, while a number outside the range is held at the nearer
// end. With the range 1 to 10000, both "abc" and "0" therefore give 1, but "20000" gives 10000.
void SpinRulesTest::valueOfText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("expected");
    QTest::newRow("in range") << "5" << 1 << 10000 << 5;
    QTest::newRow("letters read as min") << "abc" << 1 << 10000 << 1;
    QTest::newRow("empty reads as min") << "" << 1 << 10000 << 1;
    QTest::newRow("below range") << "0" << 1 << 10000 << 1;
    QTest::newRow("negative below range") << "-7" << 1 << 10000 << 1;
    QTest::newRow("above range") << "20000" << 1 << 10000 << 10000;
    QTest::newRow("hexadecimal 0x") << "0x10" << 1 << 10000 << 16;
    QTest::newRow("hexadecimal dollar") << "$FF" << 1 << 10000 << 255;
    QTest::newRow("leading blanks") << "  42" << 1 << 10000 << 42;
    // Blanks are skipped in front of the number but not behind it: "  42" gives 42, "42 " falls
    // back to min.
    QTest::newRow("trailing blank is no number") << "42 " << 1 << 10000 << 1;
    QTest::newRow("decimal fraction is no number") << "5,5" << 1 << 10000 << 1;
    // 2147483648 is one more than a signed 32-bit number can hold, so it counts as no number and
    // gives min. The next row, one smaller, is still a number and is held at max instead.
    QTest::newRow("too big for 32 bits") << "2147483648" << 1 << 10000 << 1;
    QTest::newRow("largest 32-bit number held at max") << "2147483647" << 1 << 10000 << 10000;
    QTest::newRow("negative range") << "-5" << -10 << -1 << -5;
    QTest::newRow("no number in negative range") << "x" << -10 << -1 << -10;
    QTest::newRow("full range smallest") << "-2147483648" << Int32Min << Int32Max << Int32Min;
    // With min and max both 0 the range has a single value, so 3 is held at 0.
    QTest::newRow("default range") << "3" << 0 << 0 << 0;
}

void SpinRulesTest::valueOfText() {
    QFETCH(QString, text);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, expected);
    QCOMPARE(varnek::SpinValueOfText(text, min, max), expected);
}

void SpinRulesTest::steppedValue_data() {
    QTest::addColumn<int>("value");
    // The step is 64 bits wide so that value plus delta can leave the 32-bit range before it is
    // held. The rows must stream a qint64, because QtTest insists that the data type matches the
    // column.
    QTest::addColumn<qint64>("delta");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("expected");
    QTest::newRow("one up") << 5 << qint64(1) << 1 << 10000 << 6;
    QTest::newRow("one down") << 50 << qint64(-1) << 1 << 10000 << 49;
    QTest::newRow("up at max stays") << 10000 << qint64(1) << 1 << 10000 << 10000;
    QTest::newRow("down at min stays") << 1 << qint64(-1) << 1 << 10000 << 1;
    QTest::newRow("big step held at max") << 9990 << qint64(100) << 1 << 10000 << 10000;
    // A sum that wrapped in 32 bits would land on Int32Min, at the opposite end of the range.
    QTest::newRow("past the 32-bit top does not wrap")
        << Int32Max << qint64(1) << Int32Min << Int32Max << Int32Max;
    // The exact sum is -4294967295, far below the range, so it is held at Int32Min. Wrapped to 32
    // bits it would be 1, which lies inside the range and would pass unnoticed.
    QTest::newRow("past the 32-bit bottom does not wrap")
        << Int32Min << -qint64(Int32Max) << Int32Min << Int32Max << Int32Min;
    QTest::newRow("negative increment steps the other way") << 5 << qint64(-3) << 1 << 10000 << 2;
}

void SpinRulesTest::steppedValue() {
    QFETCH(int, value);
    QFETCH(qint64, delta);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(int, expected);
    QCOMPARE(varnek::SteppedSpinValue(value, delta, min, max), expected);
}

// The arguments are value, min, max. A reversed range needs a fixed answer of its own, since
// std::clamp has undefined behaviour when the lower bound exceeds the upper.
void SpinRulesTest::reversedRangeIsDefined() {
    // min above max: below min gives min, anything else gives max.
    QCOMPARE(varnek::HoldInSpinRange(3, 10, 5), 10);
    QCOMPARE(varnek::HoldInSpinRange(12, 10, 5), 5);
    // Equal bounds leave one possible result, so 7 and 8 both give 7.
    QCOMPARE(varnek::HoldInSpinRange(7, 7, 7), 7);
    QCOMPARE(varnek::HoldInSpinRange(8, 7, 7), 7);
}

// Repair is wanted when the text is no number or its value lies outside the range; both ends of
// the range belong to it. The way a number is written does not matter: "0x10" is 16 and " +5" is
// 5, so both stay as typed.
void SpinRulesTest::textNeedsRepair_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("min");
    QTest::addColumn<int>("max");
    QTest::addColumn<bool>("expected");
    QTest::newRow("in range stays") << "5" << 1 << 10000 << false;
    QTest::newRow("hexadecimal in range stays") << "0x10" << 1 << 10000 << false;
    QTest::newRow("sign and blanks in range stay") << " +5" << 1 << 10000 << false;
    QTest::newRow("range ends stay") << "10000" << 1 << 10000 << false;
    QTest::newRow("below range") << "0" << 1 << 10000 << true;
    QTest::newRow("above range") << "10001" << 1 << 10000 << true;
    QTest::newRow("letters") << "abc" << 1 << 10000 << true;
    QTest::newRow("empty") << "" << 1 << 10000 << true;
    // An empty text and the text of the smallest number both stand for Int32Min here, yet just the
    // empty one needs repair. The rule therefore has to know whether the text was a number;
    // comparing the resulting value with min cannot tell these two rows apart.
    QTest::newRow("no number with smallest min") << "" << Int32Min << 0 << true;
    QTest::newRow("smallest number with smallest min") << "-2147483648" << Int32Min << 0 << false;
}

void SpinRulesTest::textNeedsRepair() {
    QFETCH(QString, text);
    QFETCH(int, min);
    QFETCH(int, max);
    QFETCH(bool, expected);
    QCOMPARE(varnek::SpinTextNeedsRepair(text, min, max), expected);
}

void SpinRulesTest::acceptsCharacter_data() {
    // Characters are held as int so that letters and bare control codes such as 8 or 13 fit one
    // column; the test casts them back to char16_t.
    QTest::addColumn<int>("character");
    QTest::addColumn<bool>("editorEnabled");
    QTest::addColumn<QChar>("separator");
    QTest::addColumn<bool>("expected");
    // The separator is an input of the rule, so the results do not depend on the locale of the
    // machine running the test.
    const QChar dot(u'.');
    const QChar comma(u',');
    QTest::newRow("digit") << int(u'7') << true << dot << true;
    QTest::newRow("zero") << int(u'0') << true << dot << true;
    QTest::newRow("nine") << int(u'9') << true << dot << true;
    QTest::newRow("plus") << int(u'+') << true << dot << true;
    QTest::newRow("minus") << int(u'-') << true << dot << true;
    QTest::newRow("letter refused") << int(u'a') << true << dot << false;
    // Typing the x is refused although SpinValueOfText reads "0x10" as 16. The key rule is
    // narrower than the value rule.
    QTest::newRow("hex x refused") << int(u'x') << true << dot << false;
    QTest::newRow("space refused") << int(u' ') << true << dot << false;
    QTest::newRow("dot as separator") << int(u'.') << true << dot << true;
    QTest::newRow("comma as separator") << int(u',') << true << comma << true;
    // A dot passes only while it is the separator; it has no standing of its own.
    QTest::newRow("dot under comma separator refused") << int(u'.') << true << comma << false;
    // Control codes are not accepted as a group: 13 is refused, while 3, 8 and 127 pass in an
    // enabled editor.
    QTest::newRow("enter refused") << 13 << true << dot << false;
    QTest::newRow("backspace") << 8 << true << dot << true;
    QTest::newRow("copy control code") << 3 << true << dot << true;
    QTest::newRow("delete") << 127 << true << dot << true;
    QTest::newRow("editor disabled: digit refused") << int(u'7') << false << dot << false;
    QTest::newRow("editor disabled: separator refused") << int(u'.') << false << dot << false;
    QTest::newRow("editor disabled: backspace refused") << 8 << false << dot << false;
    QTest::newRow("editor disabled: delete refused") << 127 << false << dot << false;
    // With the editor disabled, keys that would change the text are refused, among them backspace
    // and delete. Copying leaves the text as it is, so its control code still passes.
    QTest::newRow("editor disabled: copy control code") << 3 << false << dot << true;
    QTest::newRow("editor disabled: enter refused") << 13 << false << dot << false;
}

void SpinRulesTest::acceptsCharacter() {
    QFETCH(int, character);
    QFETCH(bool, editorEnabled);
    QFETCH(QChar, separator);
    QFETCH(bool, expected);
    QCOMPARE(varnek::SpinAcceptsCharacter(static_cast<char16_t>(character), editorEnabled, separator),
             expected);
}

// The character can come from the key, the modifiers or the event text. Backspace, delete and
// keypad enter arrive here with an empty text, so their codes 8, 127 and 13 have to come from the
// key.
void SpinRulesTest::typedCharacter_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected"); // -1: types nothing
    QTest::newRow("digit") << int(Qt::Key_5) << Qt::KeyboardModifiers() << "5" << int(u'5');
    QTest::newRow("letter") << int(Qt::Key_A) << Qt::KeyboardModifiers() << "a" << int(u'a');
    QTest::newRow("backspace without text") << int(Qt::Key_Backspace) << Qt::KeyboardModifiers() << "" << 8;
    QTest::newRow("return") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << "\r" << 13;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << ""
                                  << 13;
    QTest::newRow("delete") << int(Qt::Key_Delete) << Qt::KeyboardModifiers() << "" << 127;
    // Ctrl with a letter gives the letter's place in the alphabet: C is 3 and V is 22. The event
    // text may hold the plain letter or the finished control code, and both forms must lead to the
    // same kind of result.
    QTest::newRow("ctrl+c reported as letter")
        << int(Qt::Key_C) << Qt::KeyboardModifiers(Qt::ControlModifier) << "c" << 3;
    QTest::newRow("ctrl+v reported as control code")
        << int(Qt::Key_V) << Qt::KeyboardModifiers(Qt::ControlModifier) << "\x16" << 22;
    QTest::newRow("arrow types nothing") << int(Qt::Key_Left) << Qt::KeyboardModifiers() << "" << -1;
    // Alt suppresses the character even though the event carries the text "f".
    QTest::newRow("alt shortcut types nothing")
        << int(Qt::Key_F) << Qt::KeyboardModifiers(Qt::AltModifier) << "f" << -1;
    // Two characters cannot be returned as one char16_t, so the result is empty rather than the
    // first of them.
    QTest::newRow("composed text types nothing")
        << int(Qt::Key_unknown) << Qt::KeyboardModifiers() << "ab" << -1;
}

void SpinRulesTest::typedCharacter() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(QString, text);
    QFETCH(int, expected);
    const std::optional<char16_t> typed = varnek::SpinTypedCharacter(key, modifiers, text);
    // An empty optional is turned into -1 to fit the int column. No char16_t is negative, so this
    // cannot be confused with a real character.
    QCOMPARE(typed.has_value() ? int(*typed) : -1, expected);
}

// With the border the pair starts 20 pixels before the right edge and is 4 lower than the box in
// height: 65 - 20 = 45 and 26 - 4 = 22. Without it the pair touches the right edge, 65 - 15 = 50,
// starts at y 1 and is 3 less in height, 23.
void SpinRulesTest::buttonPairRect_data() {
    QTest::addColumn<QSize>("box");
    QTest::addColumn<bool>("border3D");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("form size with border") << QSize(65, 26) << true << QRect(45, 0, 15, 22);
    QTest::newRow("wider and taller with border") << QSize(120, 31) << true << QRect(100, 0, 15, 27);
    QTest::newRow("form size without border") << QSize(65, 26) << false << QRect(50, 1, 15, 23);
}

void SpinRulesTest::buttonPairRect() {
    QFETCH(QSize, box);
    QFETCH(bool, border3D);
    QFETCH(QRect, expected);
    QCOMPARE(varnek::SpinButtonPairRect(box, border3D), expected);
}

// The upper half gets the height divided by two, rounded down, and the lower half the rest: 23
// splits into 11 and 12. The halves meet without a gap. Their width is the pair's but at least 15,
// so a pair 10 wide still gets buttons of 15.
void SpinRulesTest::buttonHalves_data() {
    QTest::addColumn<QSize>("pair");
    QTest::addColumn<QRect>("up");
    QTest::addColumn<QRect>("down");
    QTest::newRow("even height") << QSize(15, 22) << QRect(0, 0, 15, 11) << QRect(0, 11, 15, 11);
    QTest::newRow("odd height: lower gets the extra pixel")
        << QSize(15, 23) << QRect(0, 0, 15, 11) << QRect(0, 11, 15, 12);
    QTest::newRow("narrow pair: buttons stay 15 wide")
        << QSize(10, 20) << QRect(0, 0, 15, 10) << QRect(0, 10, 15, 10);
    QTest::newRow("wide pair: buttons take its width")
        << QSize(20, 20) << QRect(0, 0, 20, 10) << QRect(0, 10, 20, 10);
}

void SpinRulesTest::buttonHalves() {
    QFETCH(QSize, pair);
    QFETCH(QRect, up);
    QFETCH(QRect, down);
    const varnek::SpinButtonHalves halves = varnek::SplitSpinButtonPair(pair);
    QCOMPARE(halves.up, up);
    QCOMPARE(halves.down, down);
}

void SpinRulesTest::textArea() {
    // The width is the client width less the buttons and 2 more: 61 - 15 - 2 = 44. The height is
    // one more than the client's, 22 + 1 = 23.
    QCOMPARE(varnek::SpinTextArea(QSize(61, 22), 15), QRect(0, 0, 44, 23));
    QCOMPARE(varnek::SpinTextArea(QSize(100, 30), 15), QRect(0, 0, 83, 31));
}

// The sums spell out the rule: font height, plus a quarter of the smaller of the two font heights,
// plus four borders, plus 2. The quarter is rounded down, so 13 adds 3 and 11 adds 2. Equal fonts
// of 16 with a border of 1 give 26.
void SpinRulesTest::minimumHeight_data() {
    QTest::addColumn<int>("font");
    QTest::addColumn<int>("systemFont");
    QTest::addColumn<int>("border");
    QTest::addColumn<int>("expected");
    QTest::newRow("same fonts") << 16 << 16 << 1 << 16 + 4 + 4 + 2;
    QTest::newRow("own font larger: quarter of the system font") << 20 << 13 << 1 << 20 + 3 + 4 + 2;
    QTest::newRow("own font smaller: quarter of its own") << 11 << 16 << 1 << 11 + 2 + 4 + 2;
    QTest::newRow("thicker system border") << 16 << 16 << 2 << 16 + 4 + 8 + 2;
}

void SpinRulesTest::minimumHeight() {
    QFETCH(int, font);
    QFETCH(int, systemFont);
    QFETCH(int, border);
    QFETCH(int, expected);
    QCOMPARE(varnek::SpinMinimumHeight(font, systemFont, border), expected);
}

void SpinRulesTest::arrowImages() {
    const QImage up = varnek::SpinArrowImage(true);
    const QImage down = varnek::SpinArrowImage(false);
    QCOMPARE(up.size(), QSize(9, 4));
    QCOMPARE(down.size(), QSize(9, 4));
    int neitherBlackNorClear = 0;
    // Returns the number of opaque black pixels in a row. As a side effect it adds pixels that are
    // neither opaque black nor fully clear to the shared counter, so that counter must be checked
    // after the rows have been read.
    auto blackInRow = [&neitherBlackNorClear](const QImage& image, int row) {
        int count = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, row);
            if (colour.alpha() == 255 && colour.rgb() == QColor(Qt::black).rgb())
                ++count;
            else if (colour.alpha() != 0)
                ++neitherBlackNorClear;
        }
        return count;
    };
    // The up arrow widens downwards to a full base; the down arrow is its mirror image.
    QCOMPARE(blackInRow(up, 0), 3);
    QCOMPARE(blackInRow(up, 3), 9);
    QCOMPARE(blackInRow(down, 0), 9);
    QCOMPARE(blackInRow(down, 3), 3);
    // The rows grow by two pixels, 3, 5, 7, 9; the two middle ones are checked by their sum, 12.
    QCOMPARE(blackInRow(up, 1) + blackInRow(up, 2), 5 + 7);
    QCOMPARE(neitherBlackNorClear, 0);
    // Mirrors vertically only. This also covers the middle rows of the down arrow, which are not
    // counted above.
    QCOMPARE(down, up.mirrored(false, true));
    // The three black pixels of the tip are centred in a width of 9, at x 3 to 5, so x 4 is black
    // and x 2 is clear.
    QVERIFY(up.pixelColor(4, 0).alpha() == 255 && up.pixelColor(2, 0).alpha() == 0);
    QCOMPARE(varnek::SpinUp2().size(), QSize(9, 4));
    QCOMPARE(varnek::SpinDown2().size(), QSize(9, 4));
}

// The class uses Q_OBJECT inside a .cpp file, so the moc output has to be included after it or the
// meta-object is not built.
QTEST_MAIN(SpinRulesTest)
#include "tst_spin_rules.moc"
