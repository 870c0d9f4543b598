// Every edit box given texts that are not numbers: the error box shows the conversion
// message with the exact text, nothing goes on the wire, and the steps before the field
// stay done as for any field that fails (log line, reply count, snapshot flag).
#include "tst_protocol_fixture.h"

#include <QLineEdit>

using protocol_test::Window;

namespace {

// A text of 1 MB pasted into the box; the box keeps as much of it as it holds.
QString PastedMegabyte() {
    return QString(1 << 20, u'7');
}

} // namespace

class FaultFieldsTest : public QObject {
    Q_OBJECT

private slots:
    void badTextInEveryField_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("log");  // the log after the click
        QTest::addColumn<int>("replies");  // PendingReplyBytes after the click
        QTest::addColumn<bool>("reading"); // ReadingVariables after the click

        struct Target {
            const char* name;
            const char* button;
            const char* field;
            const char* log;
            int replies;
            bool reading;
        };
        // A field of each command; the module address with a command and with the snapshot request.
        const Target targets[] = {
            {"module address", "Button1", "Edit1", "\r\nRun:  ", 1, false},
            {"module address of read variables", "Button9", "Edit1", "", 0, true},
            {"program byte address", "Button6", "ED_W_Adr", "\r\nWrite EEPROM:  ", 0, false},
            {"program byte data", "Button6", "ED_W_Data", "\r\nWrite EEPROM:  ", 0, false},
            {"read program byte address", "Button7", "ED_R_Adr", "\r\nRead EEPROM:  ", 0, false},
            {"cycle time", "Button10", "ED_TaskZeit", "\r\nTask Zeit:  ", 0, false},
            {"bit address", "Button12", "ED_SBit_Adr", "\r\nSetze Bit:  ", 0, false},
            {"bit value", "Button12", "ED_SBit_Data", "\r\nSetze Bit:  ", 0, false},
            {"byte address", "Button13", "ED_SByte_Adr", "\r\nSetze Byte:  ", 0, false},
            {"byte value", "Button13", "ED_SByte_Data", "\r\nSetze Byte:  ", 0, false},
            {"external input", "Button15", "ED_InputExt_Data", "\r\nInput Extern:  ", 0, false},
        };
        const std::pair<const char*, QString> texts[] = {
            {"empty", QString()},
            {"blank", QStringLiteral(" ")},
            {"letters", QStringLiteral("abc")},
            {"trailing blank", QStringLiteral("12 ")},
            {"prefix alone", QStringLiteral("0x")},
            {"dollar alone", QStringLiteral("$")},
            {"sign alone", QStringLiteral("-")},
            {"decimal one past the range", QStringLiteral("2147483648")},
            {"ninth hexadecimal digit", QStringLiteral("0x100000000")},
            {"full-width digits", QStringLiteral("\uFF11\uFF12")},
            {"pasted megabyte", PastedMegabyte()},
        };
        for (const Target& target : targets)
            for (const auto& [name, text] : texts)
                QTest::addRow("%s, %s", target.name, name) << target.button << target.field << text
                                                           << target.log << target.replies << target.reading;
    }
    void badTextInEveryField() {
        QFETCH(QString, button);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, log);
        QFETCH(int, replies);
        QFETCH(bool, reading);
        Window w;
        auto* box = w.form->findChild<QLineEdit*>(field);
        QVERIFY(box);
        box->clear();
        box->insert(text); // as a paste: a text longer than the box holds is cut there
        const QString held = box->text();
        QCOMPARE(held, text.left(held.size()));
        QVERIFY(!held.isEmpty() || text.isEmpty());

        w.form->findChild<QAbstractButton*>(button)->click();

        QCOMPARE(w.errorBoxes,
                 QStringList{u'\'' + held + QStringLiteral("' ist kein gültiger Integerwert.")});
        QCOMPARE(w.WireText(), QString());
        QCOMPARE(w.ui().Memo1->text(), log);
        QCOMPARE(w.form->Requests.PendingReplyBytes, replies);
        QCOMPARE(w.form->Requests.ReadingVariables, reading);
        QCOMPARE(box->text(), held); // an address field does not advance
    }
};

QTEST_MAIN(FaultFieldsTest)
#include "tst_fault_fields.moc"
