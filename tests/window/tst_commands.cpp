// The command buttons on the wire: the frames they send (characters, ninth bit, the order
// of parity changes and single-byte writes), their log lines and reply counts, what a field
// that cannot be converted leaves behind, a closed link, and the address fields' advance.
#include "tst_protocol_fixture.h"

#include <QLineEdit>

using protocol_test::Window;

namespace {

// Looks a button up by its object name so that a data row can name it as text. An unknown name
// ends the whole test program through qFatal, since clicking a null pointer would hide which row
// was misspelt.
QAbstractButton* ButtonNamed(Window& w, const QString& name) {
    auto* button = w.form->findChild<QAbstractButton*>(name);
    if (!button) qFatal("no button %s", qPrintable(name));
    return button;
}

// "Edit1=257;ED_W_Adr=$1FF" sets those fields; the rest keep their start texts.
void SetFields(Window& w, const QString& fields) {
    // Assignments are split at ';' first, so a value cannot contain one; empty parts are skipped,
    // so an empty string changes no field.
    for (const QString& assignment : fields.split(u';', Qt::SkipEmptyParts)) {
        auto* field = w.form->findChild<QLineEdit*>(assignment.section(u'=', 0, 0));
        if (!field) qFatal("no field %s", qPrintable(assignment));
        // Takes everything after the first '=' unchanged, blanks included. "Edit1= 12" sets " 12",
        // "Edit1=1 " keeps its trailing blank and "Edit1=" empties the field; the conversion rows
        // depend on all three.
        field->setText(assignment.section(u'=', 1));
    }
}

// Reads a field back after a click. The tests pass names that SetFields has already looked up in
// the same row, so a misspelt name stops there first.
QString FieldText(Window& w, const QString& name) {
    return w.form->findChild<QLineEdit*>(name)->text();
}

} // namespace

// Table-driven tests: a slot ending in _data fills the rows, and Qt Test runs the slot of the same
// name once per row. Each run builds its own Window, so log text, reply counts and field texts
// never carry over from one row to the next.
class CommandsTest : public QObject {
    Q_OBJECT

private slots:
    void eachCommandSendsItsFrame_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("fields");
        // One group per character in hexadecimal, separated by single blanks; the test derives the
        // expected number of writes from these groups. "M" marks the address character, sent with
        // mark parity.
        QTest::addColumn<QString>("wire");
        QTest::addColumn<QString>("tag"); // empty: no log line
        // The value PendingReplyBytes must have after the click, starting from a fresh window.
        QTest::addColumn<int>("replies");
        QTest::addColumn<QString>("advancedField"); // "name=text" after the click, or empty

        // The shortest frame: address, 00, command number, payload length and sum. The last
        // character is the low byte of the sum of those after the address, here 0; the address
        // itself is not counted, or it would be 01.
        QTest::newRow("start") << "Button1"
                               << ""
                               << "01M 00 00 00 00"
                               << "Run:  " << 1 << "";
        QTest::newRow("stop") << "Button2"
                              << ""
                              << "01M 00 01 00 01"
                              << "Stop:  " << 1 << "";
        QTest::newRow("single step") << "Button3"
                                     << ""
                                     << "01M 00 02 00 02"
                                     << "Single Step:  " << 1 << "";
        QTest::newRow("write enable") << "Button4"
                                      << ""
                                      << "01M 00 03 00 03"
                                      << "Write Enable:  " << 1 << "";
        QTest::newRow("write disable") << "Button5"
                                       << ""
                                       << "01M 00 04 00 04"
                                       << "Write Disable:  " << 1 << "";
        // 300 is 0x012C and goes out low byte first, as 2C 01, followed by the data byte 171 = AB.
        // The 03 before them is the payload length, and 05 + 03 + 2C + 01 + AB gives E0.
        QTest::newRow("program byte 300/171") << "Button6"
                                              << "ED_W_Adr=300;ED_W_Data=171"
                                              << "01M 00 05 03 2C 01 AB E0"
                                              << "Write EEPROM:  " << 1 << "ED_W_Adr=301";
        // The 0x prefix is read as hexadecimal: 0x0123 is 291, so the field moves on to 292,
        // written in decimal.
        QTest::newRow("program byte AB at 0x0123") << "Button6"
                                                   << "ED_W_Adr=0x0123;ED_W_Data=0xAB"
                                                   << "01M 00 05 03 23 01 AB D7"
                                                   << "Write EEPROM:  " << 1 << "ED_W_Adr=292";
        // The sum exceeds one byte: 5 + 3 + 255 + 0 + 255 = 518 = 0x206, and only 06 is sent.
        QTest::newRow("program byte FF at FF, module 2, sum wraps")
            << "Button6"
            << "Edit1=2;ED_W_Adr=$FF;ED_W_Data=255"
            << "02M 00 05 03 FF 00 FF 06"
            << "Write EEPROM:  " << 1 << "ED_W_Adr=256";
        // For -1 the expected low byte is FF but the high byte is 00, so the sum is 5 + 3 + 255 =
        // 263 = 0x107, sent as 07. The field still counts as a signed number, from -1 to 0.
        QTest::newRow("program address -1") << "Button6"
                                            << "ED_W_Adr=-1;ED_W_Data=0"
                                            << "01M 00 05 03 FF 00 00 07"
                                            << "Write EEPROM:  " << 1 << "ED_W_Adr=0";
        // 65536 is 0x10000, so both address bytes on the wire are 00, while the field keeps the
        // full number and goes on to 65537. ED_W_Data is not set here: its start text supplies the
        // 00.
        QTest::newRow("program address 65536 loses bits above 15")
            << "Button6"
            << "ED_W_Adr=65536"
            << "01M 00 05 03 00 00 00 08"
            << "Write EEPROM:  " << 1 << "ED_W_Adr=65537";
        // The only command here that adds two to the reply count. 06 + 02 + FF + 01 is 0x108, sent
        // as 08.
        QTest::newRow("read program byte $1FF") << "Button7"
                                                << "ED_R_Adr=$1FF"
                                                << "01M 00 06 02 FF 01 08"
                                                << "Read EEPROM:  " << 2 << "ED_R_Adr=512";
        // The snapshot request writes no log line and adds nothing to PendingReplyBytes; it sets
        // ReadingVariables instead, which the test checks for this button.
        QTest::newRow("read variables") << "Button9"
                                        << ""
                                        << "01M 00 08 00 08"
                                        << "" << 0 << "";
        QTest::newRow("read variables, module 255") << "Button9"
                                                    << "Edit1=255"
                                                    << "FFM 00 08 00 08"
                                                    << "" << 0 << "";
        // 300 is 0x12C; the payload is a single byte, so 2C is sent and the upper part is dropped.
        // The sum is 09 + 01 + 2C = 36.
        QTest::newRow("cycle time 300 keeps the low byte") << "Button10"
                                                           << "ED_TaskZeit=300"
                                                           << "01M 00 09 01 2C 36"
                                                           << "Task Zeit:  " << 1 << "";
        QTest::newRow("clear variables") << "Button11"
                                         << ""
                                         << "01M 00 0A 00 0A"
                                         << "Clear Memory:  " << 1 << "";
        QTest::newRow("set bit") << "Button12"
                                 << "ED_SBit_Adr=3;ED_SBit_Data=1"
                                 << "01M 00 0B 02 03 01 11"
                                 << "Setze Bit:  " << 1 << "";
        // A bare x also introduces hexadecimal, so x29 is 0x29, and -1 becomes the byte FF. The
        // sum 0C + 02 + 29 + FF is 0x136, sent as 36.
        QTest::newRow("set byte") << "Button13"
                                  << "ED_SByte_Adr=x29;ED_SByte_Data=-1"
                                  << "01M 00 0C 02 29 FF 36"
                                  << "Setze Byte:  " << 1 << "";
        QTest::newRow("input extern 0x81") << "Button15"
                                           << "ED_InputExt_Data=0x81"
                                           << "01M 00 0D 01 81 8F"
                                           << "Input Extern:  " << 1 << "";
        QTest::newRow("restart") << "Button16"
                                 << ""
                                 << "01M 00 0E 00 0E"
                                 << "Reset:  " << 1 << "";
        // The module address is cut to its low byte as well: 257 = 0x101 gives 01.
        QTest::newRow("module 257 is module 1") << "Button1"
                                                << "Edit1=257"
                                                << "01M 00 00 00 00"
                                                << "Run:  " << 1 << "";
        // A leading blank converts, so " 12" is module 0C; a trailing blank does not, as the
        // failing rows below show.
        QTest::newRow("module after a leading blank") << "Button1"
                                                      << "Edit1= 12"
                                                      << "0CM 00 00 00 00"
                                                      << "Run:  " << 1 << "";
        // A sign may stand before the $ prefix: -$10 is -16, whose low byte is F0.
        QTest::newRow("module -$10") << "Button2"
                                     << "Edit1=-$10"
                                     << "F0M 00 01 00 01"
                                     << "Stop:  " << 1 << "";
    }
    void eachCommandSendsItsFrame() {
        QFETCH(QString, button);
        QFETCH(QString, fields);
        QFETCH(QString, wire);
        QFETCH(QString, tag);
        QFETCH(int, replies);
        QFETCH(QString, advancedField);
        Window w;
        SetFields(w, fields);
        const auto characters = wire.split(u' ').size();

        ButtonNamed(w, button)->click();

        // Checked before the wire, so that a conversion error fails with the text of its box
        // rather than with an empty frame.
        QVERIFY2(w.errorBoxes.isEmpty(), qPrintable(w.errorBoxes.join(u'|')));
        QCOMPARE(w.WireText(), wire);
        // Mark before the address byte, space after it, every character a write of its own.
        QString shape = QStringLiteral("P W1 P");
        // Starts at 1 because the address character is already in the shape. A frame of five
        // characters gives "P W1 P W1 W1 W1 W1".
        for (qsizetype i = 1; i < characters; ++i)
            shape += QStringLiteral(" W1");
        QCOMPARE(w.CallShape(), shape);
        QCOMPARE(w.form->FTDIUSB1->Parity(), Parity_SPACE);
        // The line break comes before the tag, not after it, so the log ends right behind the tag
        // and reply text can follow on the same line.
        QCOMPARE(w.ui().Memo1->text(), tag.isEmpty() ? QString() : QStringLiteral("\r\n") + tag);
        QCOMPARE(w.form->Requests.PendingReplyBytes, replies);
        if (!advancedField.isEmpty())
            QCOMPARE(FieldText(w, advancedField.section(u'=', 0, 0)), advancedField.section(u'=', 1));
        QCOMPARE(w.form->Requests.ReadingVariables, button == u"Button9");
    }

    void logLinesFollowEachOther() {
        Window w;
        w.ui().Button1->click();
        w.ui().Button2->click();
        w.ui().Button9->click(); // no line of its own
        QCOMPARE(w.ui().Memo1->text(), QStringLiteral("\r\nRun:  \r\nStop:  "));
    }

    // What is left behind when a field fails to convert: the error box, and the steps done before.
    void failingFieldStopsAtItsStep_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("fields");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("log");
        QTest::addColumn<int>("replies");
        QTest::addColumn<QString>("fieldAfter");

        // The log line is there but no reply is counted and the address stays at 7: the tag is
        // written before the payload fields are converted, and the count and the advance come
        // later.
        QTest::newRow("payload field") << "Button6"
                                       << "ED_W_Adr=7;ED_W_Data=abc"
                                       << "'abc' ist kein gültiger Integerwert."
                                       << "\r\nWrite EEPROM:  " << 0 << "ED_W_Adr=7";
        QTest::newRow("address field of read program byte") << "Button7"
                                                            << "ED_R_Adr=1x"
                                                            << "'1x' ist kein gültiger Integerwert."
                                                            << "\r\nRead EEPROM:  " << 0 << "ED_R_Adr=1x";
        // Here one reply is already counted although nothing was sent, because the module address
        // is converted after the count. Together with the payload rows this fixes the order: log,
        // payload, count, module address, sending, advance.
        QTest::newRow("empty module address") << "Button2"
                                              << "Edit1="
                                              << "'' ist kein gültiger Integerwert."
                                              << "\r\nStop:  " << 1 << "";
        QTest::newRow("module address of program byte") << "Button6"
                                                        << "Edit1=1 ;ED_W_Adr=5"
                                                        << "'1 ' ist kein gültiger Integerwert."
                                                        << "\r\nWrite EEPROM:  " << 1 << "ED_W_Adr=5";
        QTest::newRow("trailing blank in the cycle time") << "Button10"
                                                          << "ED_TaskZeit=12 "
                                                          << "'12 ' ist kein gültiger Integerwert."
                                                          << "\r\nTask Zeit:  " << 0 << "";
        // $100000000 is 2 to the power of 32 and no longer fits in 32 bits, so the conversion
        // fails instead of cutting the number down.
        QTest::newRow("ninth hexadecimal digit") << "Button15"
                                                 << "ED_InputExt_Data=$100000000"
                                                 << "'$100000000' ist kein gültiger Integerwert."
                                                 << "\r\nInput Extern:  " << 0 << "";
        // Fails at the module address like the other rows, but with no log line and no count.
        QTest::newRow("read variables, empty module address") << "Button9"
                                                              << "Edit1="
                                                              << "'' ist kein gültiger Integerwert."
                                                              << "" << 0 << "";
    }
    void failingFieldStopsAtItsStep() {
        QFETCH(QString, button);
        QFETCH(QString, fields);
        QFETCH(QString, box);
        QFETCH(QString, log);
        QFETCH(int, replies);
        QFETCH(QString, fieldAfter);
        Window w;
        SetFields(w, fields);

        ButtonNamed(w, button)->click();

        QCOMPARE(w.errorBoxes, QStringList{box});
        // Even a failure at the module address leaves the wire empty: no part of a frame goes out
        // ahead of a failed conversion.
        QCOMPARE(w.WireText(), QString());
        QCOMPARE(w.ui().Memo1->text(), log);
        QCOMPARE(w.form->Requests.PendingReplyBytes, replies);
        if (!fieldAfter.isEmpty())
            QCOMPARE(FieldText(w, fieldAfter.section(u'=', 0, 0)), fieldAfter.section(u'=', 1));
        // Only the snapshot request marks a snapshot outstanding, and it does so before the address.
        QCOMPARE(w.form->Requests.ReadingVariables, button == u"Button9");
        QCOMPARE(w.form->Requests.ReplyIndex, 0);
        QVERIFY(w.form->Requests.SnapshotText.isEmpty());
    }

    void closedLinkSendsNothingButCounts() {
        Window w;
        w.Close();
        const TParity parityBefore = w.form->FTDIUSB1->Parity();
        // Cleared after closing, so that the empty call list below speaks of the three clicks
        // alone and not of the closing itself.
        w.driver->ClearCalls();
        w.ui().ED_W_Adr->setText(QStringLiteral("0"));
        for (int i = 0; i < 3; ++i)
            w.ui().Button6->click();
        QCOMPARE(w.driver->Calls(), QStringList());
        QCOMPARE(w.form->FTDIUSB1->Parity(), parityBefore);
        QCOMPARE(w.ui().Memo1->text(),
                 QStringLiteral("\r\nWrite EEPROM:  \r\nWrite EEPROM:  \r\nWrite EEPROM:  "));
        // Each click still counts its reply and advances the address, from 0 over 1 and 2 to 3,
        // just as with an open link.
        QCOMPARE(w.form->Requests.PendingReplyBytes, 3);
        QCOMPARE(w.ui().ED_W_Adr->text(), QStringLiteral("3"));
        QVERIFY(w.errorBoxes.isEmpty());
    }

    void addressFieldAdvances_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QStringList>("after"); // after each of successive clicks
        // Both commands with an advancing field run through the same cases; the button's name goes
        // into the row name to keep the rows distinct.
        for (const auto& [button, field] :
             {std::pair{"Button6", "ED_W_Adr"}, std::pair{"Button7", "ED_R_Adr"}}) {
            // 0x10 is 16, so the first click writes 17 in decimal; the second click reads that
            // text and writes 18.
            QTest::addRow("%s hexadecimal turns decimal", button)
                << button << field << "0x10" << QStringList{"17", "18"};
            QTest::addRow("%s dollar", button) << button << field << "$1FF" << QStringList{"512"};
            // The advance wraps as a signed 32-bit number: after 2147483647 comes -2147483648,
            // which must convert again for the second click to reach -2147483647.
            QTest::addRow("%s wraps at 2147483647", button)
                << button << field << "2147483647" << QStringList{"-2147483648", "-2147483647"};
            QTest::addRow("%s negative", button) << button << field << "-2" << QStringList{"-1", "0", "1"};
            QTest::addRow("%s leading blank and zeros", button)
                << button << field << " 007" << QStringList{"8"};
        }
    }
    void addressFieldAdvances() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, before);
        QFETCH(QStringList, after);
        Window w;
        SetFields(w, field + u'=' + before);
        // The clicks share one window, so each one starts from the text the previous click wrote.
        for (const QString& expected : after) {
            ButtonNamed(w, button)->click();
            QCOMPARE(FieldText(w, field), expected);
        }
        QVERIFY(w.errorBoxes.isEmpty());
    }
};

// Supplies main with the application object that the window's widgets need before any test slot
// runs.
QTEST_MAIN(CommandsTest)
#include "tst_commands.moc"
