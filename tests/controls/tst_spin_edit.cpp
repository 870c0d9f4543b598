// Tests of the spin box TSpinEdit2 as the main window uses it for the poll interval
// (range 1 to 10000, text 5, 65 x 26): value, stepping, keys, paste and cut, leaving the box,
// selection on entry, the inner layout and the properties a form sets.
#include "controls/spin/Spin2.h"
#include "controls/spin/SpinBeep.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>
#include <memory>

namespace {

// Counts the beeps of the spin box for as long as it lives.
class BeepCounter {
public:
    // Installing a hook hands back the one it replaces, which is kept for the destructor. The
    // lambda holds this, so the counter must stay at one address while it is installed.
    BeepCounter() : FPrevious(varnek::SetSpinBeepHook([this] { ++FCount; })) {}
    // Puts the earlier hook back, so counters have to go in the reverse order of their creation.
    // The tests declare the counter after the form, so the hook is restored before the form is
    // destroyed.
    ~BeepCounter() { varnek::SetSpinBeepHook(FPrevious); }
    // A copy would restore the hook a second time, while the installed lambda still counted into
    // the first object.
    BeepCounter(const BeepCounter&) = delete;
    BeepCounter& operator=(const BeepCounter&) = delete;
    int Count() const { return FCount; }

private:
    // Declared before FPrevious because members are initialised in this order: the count is
    // already 0 when the constructor installs the lambda that increments it.
    int FCount = 0;
    varnek::SpinBeepHook FPrevious;
};

// A window with the spin box set up as the form sets up SpinEdit21, and a second box that
// can take the focus away from it.
struct SpinForm {
    // The window owns the box, the line edit and the layout through the Qt parent relation, so the
    // two pointers below are not deleted by hand and are valid as long as the form lives.
    QWidget window;
    TSpinEdit2* box;
    QLineEdit* other;
    SpinForm() {
        auto* layout = new QVBoxLayout(&window);
        box = new TSpinEdit2(&window);
        box->setObjectName(QStringLiteral("SpinEdit21"));
        // Goes through the property system by name, as a form loader would. The results are not
        // checked here; formProperties reads the range back through the getters.
        box->setProperty("MinValue", 1);
        box->setProperty("MaxValue", 10000);
        // This is the starting text of the tests that use the form. Their spies are attached
        // later, so this change is not counted.
        box->setText(QStringLiteral("5"));
        // The fixed size keeps the layout from stretching the box to the width of the window. The
        // layout test replaces it with its own sizes.
        box->setFixedSize(65, 26);
        other = new QLineEdit(&window);
        layout->addWidget(box);
        layout->addWidget(other);
    }
    // Focus moves only take effect as hasFocus() in an active window, so tests that rely on focus
    // call this first. It returns false when the window does not become active before the wait
    // times out; callers wrap it in QVERIFY to stop there.
    bool ShowActive() {
        window.show();
        window.activateWindow();
        return QTest::qWaitForWindowActive(&window);
    }
};

// The ways to step the value by one increment, used as a data column so that the same checks run
// over arrows and keys.
enum class StepBy { UpperArrow, LowerArrow, UpKey, DownKey };

// Makes exactly one step. The arrows are child widgets, so their clicks go to the buttons, while
// the keys go to the box itself. A mouse click here is a press followed at once by a release, and
// the step comes from the release, not from a tick of the repeat timer.
void Step(TSpinEdit2* box, StepBy how) {
    switch (how) {
    case StepBy::UpperArrow:
        QTest::mouseClick(box->Button()->UpButton(), Qt::LeftButton);
        break;
    case StepBy::LowerArrow:
        QTest::mouseClick(box->Button()->DownButton(), Qt::LeftButton);
        break;
    case StepBy::UpKey:
        QTest::keyClick(box, Qt::Key_Up);
        break;
    case StepBy::DownKey:
        QTest::keyClick(box, Qt::Key_Down);
        break;
    }
}

} // namespace

// Lets a StepBy travel through QVariant, which addColumn and QFETCH need. It has to stand at
// global scope and before the first addColumn<StepBy>.
Q_DECLARE_METATYPE(StepBy)

class SpinEditTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs the private slots in the order declared here. A slot ending in _data is not a
    // test of its own: it fills the rows for the slot of the same name without the ending, so the
    // two must be renamed together.
    void defaults();
    void formProperties();
    void valueFollowsText_data();
    void valueFollowsText();
    void writingValue_data();
    void writingValue();
    void stepping_data();
    void stepping();
    void readOnlySteppingBeeps_data();
    void readOnlySteppingBeeps();
    void enterRepairsThenBeeps_data();
    void enterRepairsThenBeeps();
    void typing_data();
    void typing();
    void typingTheDecimalSeparator();
    void inputMethodText_data();
    void inputMethodText();
    void pasteAndCut_data();
    void pasteAndCut();
    void contextMenuFollowsPermissions_data();
    void contextMenuFollowsPermissions();
    void leavingRepairs_data();
    void leavingRepairs();
    void windowDeactivationDoesNotRepair();
    void autoSelectOnEntry_data();
    void autoSelectOnEntry();
    void arrowPressFocusesTheBox();
    void layout_data();
    void layout();
    void minimumHeight();
};

// Uses a bare box instead of SpinForm, since the form sets the range and the text and would hide
// the initial values.
void SpinEditTest::defaults() {
    TSpinEdit2 box;
    QCOMPARE(box.text(), QStringLiteral("0"));
    QCOMPARE(box.MinValue(), 0);
    QCOMPARE(box.MaxValue(), 0);
    QCOMPARE(box.Value(), 0);
    QCOMPARE(box.Increment(), 1);
    QVERIFY(box.EditorEnabled());
    QVERIFY(!box.ReadOnly());
    QVERIFY(box.AutoSelect());
    QVERIFY(box.Button() != nullptr);
    // The box makes itself the focus control of its arrows; arrowPressFocusesTheBox relies on this
    // link.
    QCOMPARE(box.Button()->FocusControl(), &box);
    QVERIFY(box.Button()->UpButton()->autoRaise());
    QVERIFY(box.Button()->DownButton()->autoRaise());
    QCOMPARE(box.Button()->UpGlyph().size(), QSize(9, 4));
    QCOMPARE(box.Button()->DownGlyph().size(), QSize(9, 4));
}

void SpinEditTest::formProperties() {
    // A form file sets the range and the text through the property system.
    SpinForm form;
    QCOMPARE(form.box->MinValue(), 1);
    QCOMPARE(form.box->MaxValue(), 10000);
    QCOMPARE(form.box->Value(), 5);
    QCOMPARE(form.box->property("Value").toInt(), 5);
    // setProperty returns true only for a declared property that accepts the value; an unknown
    // name would create a dynamic property and return false. The write goes through the same
    // limits as SetValue, so 12345 ends as 10000.
    QVERIFY(form.box->setProperty("Value", 12345));
    QCOMPARE(form.box->text(), QStringLiteral("10000"));
    QVERIFY(form.box->setProperty("Increment", 10));
    QVERIFY(form.box->setProperty("EditorEnabled", false));
    QVERIFY(form.box->setProperty("ReadOnly", true));
    QVERIFY(form.box->setProperty("AutoSelect", false));
    QCOMPARE(form.box->Increment(), 10);
    QVERIFY(!form.box->EditorEnabled());
    QVERIFY(form.box->ReadOnly());
    QVERIFY(!form.box->AutoSelect());
}

// With the range 1 to 10000, text that is no whole number reads as the minimum. Text that is a
// number is read first and then held to the range: "0" gives 1, "25000" gives 10000. A 0x prefix
// is read as hexadecimal, so "0x10" gives 16.
void SpinEditTest::valueFollowsText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");
    QTest::newRow("pasted letters") << "abc" << 1;
    QTest::newRow("empty") << "" << 1;
    QTest::newRow("zero") << "0" << 1;
    QTest::newRow("above max at once") << "25000" << 10000;
    QTest::newRow("pasted hexadecimal") << "0x10" << 16;
    QTest::newRow("in range") << "777" << 777;
}

void SpinEditTest::valueFollowsText() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    SpinForm form;
    // setText bypasses the filter on typed keys, so letters can get into the box here as they can
    // by pasting.
    form.box->setText(text);
    QCOMPARE(form.box->Value(), expected);
    QCOMPARE(form.box->text(), text); // reading never writes
}

// The form starts at "5". A value outside the range is held to the nearer end before it becomes
// text: 20000 gives "10000" and -3 gives "1". Writing 5 leaves the text as it was, so OnChange
// stays silent.
void SpinEditTest::writingValue_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("changes");
    QTest::newRow("in range") << 250 << "250" << 1;
    QTest::newRow("held at max") << 20000 << "10000" << 1;
    QTest::newRow("held at min") << -3 << "1" << 1;
    QTest::newRow("same text raises nothing") << 5 << "5" << 0;
}

void SpinEditTest::writingValue() {
    QFETCH(int, value);
    QFETCH(QString, text);
    QFETCH(int, changes);
    SpinForm form;
    QSignalSpy spy(form.box, &TSpinEdit2::OnChange);
    QVERIFY(spy.isValid());
    form.box->SetValue(value);
    QCOMPARE(form.box->text(), text);
    QCOMPARE(spy.count(), changes);
}

// A step reads the value as Value() does, adds or subtracts the increment and holds the result to
// the range. So "abc" reads as 1 and steps up to 2, but steps down to 0 and is held at 1. From
// "9950" with increment 100 the sum 10050 becomes 10000.
void SpinEditTest::stepping_data() {
    QTest::addColumn<StepBy>("how");
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("increment");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("changes");
    QTest::newRow("upper arrow from 5") << StepBy::UpperArrow << "5" << 1 << "6" << 1;
    // The number of changes follows the text, not the value: stepping up from "10000" writes the
    // same text and raises nothing, while "20000" becoming "10000" is one change although both
    // read as 10000.
    QTest::newRow("upper arrow at max") << StepBy::UpperArrow << "10000" << 1 << "10000" << 0;
    QTest::newRow("upper arrow from letters") << StepBy::UpperArrow << "abc" << 1 << "2" << 1;
    QTest::newRow("upper arrow from empty") << StepBy::UpperArrow << "" << 1 << "2" << 1;
    QTest::newRow("upper arrow from above max") << StepBy::UpperArrow << "20000" << 1 << "10000" << 1;
    QTest::newRow("upper arrow from hexadecimal") << StepBy::UpperArrow << "0x10" << 1 << "17" << 1;
    QTest::newRow("lower arrow from 50") << StepBy::LowerArrow << "50" << 1 << "49" << 1;
    QTest::newRow("lower arrow at min") << StepBy::LowerArrow << "1" << 1 << "1" << 0;
    QTest::newRow("lower arrow from letters") << StepBy::LowerArrow << "abc" << 1 << "1" << 1;
    QTest::newRow("up key from 5") << StepBy::UpKey << "5" << 1 << "6" << 1;
    QTest::newRow("down key from 5") << StepBy::DownKey << "5" << 1 << "4" << 1;
    QTest::newRow("up key with increment 100") << StepBy::UpKey << "5" << 100 << "105" << 1;
    QTest::newRow("up key with increment past max") << StepBy::UpKey << "9950" << 100 << "10000" << 1;
    QTest::newRow("down key at min") << StepBy::DownKey << "1" << 1 << "1" << 0;
}

void SpinEditTest::stepping() {
    QFETCH(StepBy, how);
    QFETCH(QString, before);
    QFETCH(int, increment);
    QFETCH(QString, after);
    QFETCH(int, changes);
    SpinForm form;
    QVERIFY(form.ShowActive());
    BeepCounter beeps;
    form.box->setText(before);
    form.box->SetIncrement(increment);
    // Attached after the text is set, so that it counts the step alone.
    QSignalSpy spy(form.box, &TSpinEdit2::OnChange);
    QVERIFY(spy.isValid());
    Step(form.box, how);
    QCOMPARE(form.box->text(), after);
    QCOMPARE(spy.count(), changes);
    // The signal carries the box that raised it as its first argument. The guard is needed because
    // the spy is empty in rows without a change.
    if (changes > 0) QCOMPARE(spy.at(0).at(0).value<TSpinEdit2*>(), form.box);
    // Running into an end of the range is silent; a beep is kept for refused input.
    QCOMPARE(beeps.Count(), 0);
}

// Each way of stepping must be refused alike, whether it starts at a child button or at the box.
void SpinEditTest::readOnlySteppingBeeps_data() {
    QTest::addColumn<StepBy>("how");
    QTest::newRow("upper arrow") << StepBy::UpperArrow;
    QTest::newRow("lower arrow") << StepBy::LowerArrow;
    QTest::newRow("up key") << StepBy::UpKey;
    QTest::newRow("down key") << StepBy::DownKey;
}

void SpinEditTest::readOnlySteppingBeeps() {
    QFETCH(StepBy, how);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->SetReadOnly(true);
    BeepCounter beeps;
    QSignalSpy spy(form.box, &TSpinEdit2::OnChange);
    QVERIFY(spy.isValid());
    Step(form.box, how);
    QCOMPARE(form.box->text(), QStringLiteral("5"));
    QCOMPARE(spy.count(), 0);
    // Exactly one beep for a full click: the press moves the focus but does not beep, and the
    // release is refused once.
    QCOMPARE(beeps.Count(), 1);
}

// Enter rewrites the text as the plain decimal value held to the range: "0x10" becomes "16" and
// "99999" becomes "10000". Leaving the box is more lenient and keeps "0x10", see
// leavingRepairs_data.
void SpinEditTest::enterRepairsThenBeeps_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("changes");
    QTest::newRow("zero becomes min") << int(Qt::Key_Return) << "0"
                                      << "1" << 1;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << "0"
                                  << "1" << 1;
    QTest::newRow("hexadecimal becomes decimal") << int(Qt::Key_Return) << "0x10"
                                                 << "16" << 1;
    QTest::newRow("above max becomes max") << int(Qt::Key_Return) << "99999"
                                           << "10000" << 1;
    // Nothing needs repair here, yet the test still expects the beep.
    QTest::newRow("plain number unchanged") << int(Qt::Key_Return) << "5"
                                            << "5" << 0;
}

void SpinEditTest::enterRepairsThenBeeps() {
    QFETCH(int, key);
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(int, changes);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->setText(before);
    BeepCounter beeps;
    QSignalSpy spy(form.box, &TSpinEdit2::OnChange);
    // QLineEdit emits returnPressed when Enter reaches it, so a count of 0 shows that the box
    // swallowed the key.
    QSignalSpy returns(form.box, &QLineEdit::returnPressed);
    QVERIFY(spy.isValid());
    QVERIFY(returns.isValid());
    // Starts at -1 so that a change that never came cannot pass for one that came before the beep,
    // which records 0.
    int beepsAtChange = -1;
    connect(form.box, &TSpinEdit2::OnChange, this, [&] { beepsAtChange = beeps.Count(); });
    QTest::keyClick(form.box, static_cast<Qt::Key>(key));
    QCOMPARE(form.box->text(), after);
    QCOMPARE(spy.count(), changes);
    QCOMPARE(beeps.Count(), 1);
    if (changes > 0) QCOMPARE(beepsAtChange, 0); // the repair comes before the beep
    QCOMPARE(returns.count(), 0);                // the Enter itself is dropped
}

// The filter looks at the typed character, not at the number that results: "5-" and "5+" are
// accepted although neither is a whole number. With the editor disabled, keys that would alter the
// text beep, while Home is let through.
void SpinEditTest::typing_data() {
    QTest::addColumn<bool>("editorEnabled");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("beeps");
    QTest::newRow("digit appended") << true << int(Qt::Key_7) << "7"
                                    << "57" << 0;
    QTest::newRow("minus appended") << true << int(Qt::Key_Minus) << "-"
                                    << "5-" << 0;
    QTest::newRow("plus appended") << true << int(Qt::Key_Plus) << "+"
                                   << "5+" << 0;
    QTest::newRow("letter beeps") << true << int(Qt::Key_A) << "a"
                                  << "5" << 1;
    QTest::newRow("x beeps") << true << int(Qt::Key_X) << "x"
                             << "5" << 1;
    QTest::newRow("space beeps") << true << int(Qt::Key_Space) << " "
                                 << "5" << 1;
    QTest::newRow("backspace deletes") << true << int(Qt::Key_Backspace) << ""
                                       << "" << 0;
    QTest::newRow("editor disabled: digit beeps") << false << int(Qt::Key_7) << "7"
                                                  << "5" << 1;
    QTest::newRow("editor disabled: backspace beeps") << false << int(Qt::Key_Backspace) << ""
                                                      << "5" << 1;
    QTest::newRow("editor disabled: delete beeps") << false << int(Qt::Key_Delete) << ""
                                                   << "5" << 1;
    QTest::newRow("editor disabled: cursor keys still move") << false << int(Qt::Key_Home) << ""
                                                             << "5" << 0;
}

void SpinEditTest::typing() {
    QFETCH(bool, editorEnabled);
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(QString, after);
    QFETCH(int, beeps);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->SetEditorEnabled(editorEnabled);
    // The mouse reason avoids the selection that AutoSelect makes on other entries. With "5"
    // selected, typing 7 would give "7" instead of "57".
    form.box->setFocus(Qt::MouseFocusReason);
    // Puts the cursor behind the text without marking, which also drops a selection left from the
    // activation of the window.
    form.box->end(false);
    BeepCounter counter;
    QSignalSpy spy(form.box, &TSpinEdit2::OnChange);
    QVERIFY(spy.isValid());
    // Built by hand so that the event carries exactly the text of the row, which is empty for
    // Backspace, Delete and Home.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(form.box, &press);
    QCOMPARE(form.box->text(), after);
    QCOMPARE(counter.Count(), beeps);
    // In these rows a text other than the starting "5" is the result of a single edit, hence one
    // change.
    QCOMPARE(spy.count(), after == QStringLiteral("5") ? 0 : 1);
}

void SpinEditTest::typingTheDecimalSeparator() {
    // The separator comes from the locale: under German rules "," is typed and "." refused.
    const QLocale previous;
    // Set before the form is built, so that the box lives under German rules from its creation on.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->setFocus(Qt::MouseFocusReason);
    form.box->end(false);
    BeepCounter beeps;
    QTest::keyClicks(form.box, QStringLiteral(","));
    // The state after the comma is kept aside because the comparisons have to wait until the
    // locale is restored.
    const QString afterComma = form.box->text();
    const int beepsAfterComma = beeps.Count();
    QTest::keyClicks(form.box, QStringLiteral("."));
    // Comes before the comparisons because a failing QCOMPARE returns from the function, and the
    // German default would then carry over into the tests that follow.
    QLocale::setDefault(previous);
    QCOMPARE(afterComma, QStringLiteral("5,"));
    QCOMPARE(beepsAfterComma, 0);
    QCOMPARE(form.box->text(), QStringLiteral("5,"));
    QCOMPARE(beeps.Count(), 1);
    QCOMPARE(form.box->Value(), 1); // "5," is no whole number
}

// A commit from an input method is taken or refused as a whole: "1a" does not leave the 1 behind,
// and it beeps once, not once per character.
void SpinEditTest::inputMethodText_data() {
    QTest::addColumn<bool>("editorEnabled");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("beeps");
    QTest::newRow("digits go in") << true << "12"
                                  << "512" << 0;
    QTest::newRow("a letter refuses the whole commit") << true << "1a"
                                                       << "5" << 1;
    QTest::newRow("editor disabled refuses digits") << false << "1"
                                                    << "5" << 1;
}

void SpinEditTest::inputMethodText() {
    QFETCH(bool, editorEnabled);
    QFETCH(QString, commit);
    QFETCH(QString, after);
    QFETCH(int, beeps);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->SetEditorEnabled(editorEnabled);
    form.box->setFocus(Qt::MouseFocusReason);
    form.box->end(false);
    BeepCounter counter;
    // Input method text arrives in its own kind of event and not as key presses, so the typing
    // tests do not cover this path.
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(form.box, &event);
    QCOMPARE(form.box->text(), after);
    QCOMPARE(counter.Count(), beeps);
}

// Paste and cut need both permissions: the editor enabled and the box not read-only.
void SpinEditTest::pasteAndCut_data() {
    QTest::addColumn<bool>("editorEnabled");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("editable") << true << false << true;
    QTest::newRow("editor disabled") << false << false << false;
    QTest::newRow("read-only") << true << true << false;
}

void SpinEditTest::pasteAndCut() {
    QFETCH(bool, editorEnabled);
    QFETCH(bool, readOnly);
    QFETCH(bool, allowed);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->SetEditorEnabled(editorEnabled);
    form.box->SetReadOnly(readOnly);
    form.box->setFocus(Qt::MouseFocusReason);
    BeepCounter beeps;

    // Pasted text is not filtered: letters go in as they are.
    QGuiApplication::clipboard()->setText(QStringLiteral("abc"));
    // With everything selected the paste replaces the "5"; otherwise the result would mix old and
    // new text.
    form.box->selectAll();
    QTest::keySequence(form.box, QKeySequence::Paste);
    QCOMPARE(form.box->text(), allowed ? QStringLiteral("abc") : QStringLiteral("5"));
    // The pasted "abc" stays in the box but reads as the minimum, 1. A refused paste leaves the 5.
    QCOMPARE(form.box->Value(), allowed ? 1 : 5);

    // Setting the text from code works in a read-only or disabled editor as well; the permissions
    // restrict the user.
    form.box->setText(QStringLiteral("42"));
    // A marker that tells a refused cut from one that still copied: the clipboard must keep this
    // text when the cut is not allowed.
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    form.box->selectAll();
    QTest::keySequence(form.box, QKeySequence::Cut);
    QCOMPARE(form.box->text(), allowed ? QString() : QStringLiteral("42"));
    QCOMPARE(QGuiApplication::clipboard()->text(),
             allowed ? QStringLiteral("42") : QStringLiteral("untouched"));
    // A refused paste or cut is silent, unlike a refused key in typing.
    QCOMPARE(beeps.Count(), 0);
}

void SpinEditTest::contextMenuFollowsPermissions_data() {
    // The rows go into the table of the test that is running, so the menu is checked against the
    // same permissions as the shortcuts.
    pasteAndCut_data();
}

void SpinEditTest::contextMenuFollowsPermissions() {
    QFETCH(bool, editorEnabled);
    QFETCH(bool, readOnly);
    QFETCH(bool, allowed);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->SetEditorEnabled(editorEnabled);
    form.box->SetReadOnly(readOnly);
    // A line edit offers Paste only with text on the clipboard and Cut only with a selection. Both
    // are provided, so that the permissions alone decide what is enabled.
    QGuiApplication::clipboard()->setText(QStringLiteral("7"));
    form.box->selectAll();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), form.box->mapToGlobal(QPoint(5, 5)));
    // The menu is shown as a popup and does not block, so the call returns while it is still open
    // and can be inspected.
    QApplication::sendEvent(form.box, &event);
    QMenu* menu = nullptr;
    // The box gives no access to its menu, so it is searched for among the top-level widgets.
    // Hidden menus are passed over.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* candidate = qobject_cast<QMenu*>(widget); candidate && candidate->isVisible())
            menu = candidate;
    }
    QVERIFY(menu != nullptr);
    QAction* paste = nullptr;
    QAction* cut = nullptr;
    for (QAction* action : menu->actions()) {
        // The action text may carry its shortcut behind a tab; the part in front of it is the
        // caption, with the ampersand marking the access key. The comparison expects the
        // untranslated English captions.
        const QString caption = action->text().section(QLatin1Char('\t'), 0, 0);
        if (caption == QLatin1String("&Paste")) paste = action;
        if (caption == QLatin1String("Cu&t")) cut = action;
    }
    // A read-only line edit leaves the two out of its menu; otherwise they are there and
    // offered only when allowed.
    if (readOnly) {
        QVERIFY(!paste || !paste->isEnabled());
        QVERIFY(!cut || !cut->isEnabled());
    } else {
        QVERIFY(paste && cut);
        QCOMPARE(paste->isEnabled(), allowed);
        QCOMPARE(cut->isEnabled(), allowed);
    }
    menu->close();
}

// Leaving rewrites the text only when it is no whole number or lies outside the range. "0x10"
// reads as 16 and " +7" as 7, both in range, so they keep the form in which they were typed.
void SpinEditTest::leavingRepairs_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("after");
    QTest::newRow("letters become min") << "abc"
                                        << "1";
    QTest::newRow("empty becomes min") << ""
                                       << "1";
    QTest::newRow("zero becomes min") << "0"
                                      << "1";
    QTest::newRow("above max becomes max") << "10001"
                                           << "10000";
    QTest::newRow("hexadecimal in range stays as typed") << "0x10"
                                                         << "0x10";
    QTest::newRow("blanks and sign in range stay") << " +7"
                                                   << " +7";
    QTest::newRow("range end stays") << "10000"
                                     << "10000";
}

void SpinEditTest::leavingRepairs() {
    QFETCH(QString, text);
    QFETCH(QString, after);
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.box->setFocus(Qt::TabFocusReason);
    QVERIFY(form.box->hasFocus());
    // Set after the box has the focus, so that the move to the other field is what repairs it, and
    // before the spy, so that only the repair is counted.
    form.box->setText(text);
    QSignalSpy spy(form.box, &TSpinEdit2::OnChange);
    QVERIFY(spy.isValid());
    form.other->setFocus(Qt::TabFocusReason);
    QVERIFY(!form.box->hasFocus());
    QCOMPARE(form.box->text(), after);
    QCOMPARE(spy.count(), after == text ? 0 : 1);
}

void SpinEditTest::windowDeactivationDoesNotRepair() {
    // Switching to another window leaves the operator's half-typed text alone.
    SpinForm form;
    form.box->setText(QStringLiteral("abc"));
    // Focus events are sent by hand, so no second window is needed and the reason is the one thing
    // that differs between the two events.
    QFocusEvent deactivated(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(form.box, &deactivated);
    QCOMPARE(form.box->text(), QStringLiteral("abc"));
    // The same text with a different reason: this one counts as leaving the box, and "abc" becomes
    // the minimum.
    QFocusEvent left(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form.box, &left);
    QCOMPARE(form.box->text(), QStringLiteral("1"));
}

// AutoSelect applies to entry by keyboard or from code. A mouse press is left out even with
// AutoSelect on.
void SpinEditTest::autoSelectOnEntry_data() {
    QTest::addColumn<bool>("autoSelect");
    QTest::addColumn<Qt::FocusReason>("reason");
    QTest::addColumn<bool>("selected");
    QTest::newRow("tab selects") << true << Qt::TabFocusReason << true;
    QTest::newRow("backtab selects") << true << Qt::BacktabFocusReason << true;
    QTest::newRow("other code selects") << true << Qt::OtherFocusReason << true;
    QTest::newRow("mouse press does not select") << true << Qt::MouseFocusReason << false;
    QTest::newRow("without AutoSelect tab does not select") << false << Qt::TabFocusReason << false;
    QTest::newRow("without AutoSelect other code does not select") << false << Qt::OtherFocusReason << false;
}

void SpinEditTest::autoSelectOnEntry() {
    QFETCH(bool, autoSelect);
    QFETCH(Qt::FocusReason, reason);
    QFETCH(bool, selected);
    SpinForm form;
    form.box->setText(QStringLiteral("1234"));
    form.box->SetAutoSelect(autoSelect);
    QVERIFY(form.ShowActive());
    // The box may already hold the focus after the activation, and setFocus on a focused widget
    // sends no new focus event. Moving away first makes the entry below a real one.
    form.other->setFocus(Qt::OtherFocusReason);
    // Removes a selection made during the activation, so that the one checked at the end can only
    // come from this entry.
    form.box->deselect();
    form.box->setFocus(reason);
    QVERIFY(form.box->hasFocus());
    QCOMPARE(form.box->selectedText(), selected ? QStringLiteral("1234") : QString());
}

void SpinEditTest::arrowPressFocusesTheBox() {
    SpinForm form;
    QVERIFY(form.ShowActive());
    form.other->setFocus(Qt::OtherFocusReason);
    QVERIFY(form.other->hasFocus());
    TTimerSpeedButton2* up = form.box->Button()->UpButton();
    QTest::mousePress(up, Qt::LeftButton);
    QVERIFY(form.box->hasFocus());                   // before any step
    QCOMPARE(form.box->text(), QStringLiteral("5")); // the press itself does not step
    // The release over the arrow is the click, and that makes the single step from 5 to 6.
    QTest::mouseRelease(up, Qt::LeftButton);
    QCOMPARE(form.box->text(), QStringLiteral("6"));

    // A disabled box cannot take the focus, so the press leaves it where it was.
    form.other->setFocus(Qt::OtherFocusReason);
    form.box->setEnabled(false);
    form.box->Button()->setEnabled(true);
    up->setEnabled(true);
    QTest::mousePress(up, Qt::LeftButton);
    QVERIFY(form.other->hasFocus());
    QTest::mouseRelease(up, Qt::LeftButton);
}

void SpinEditTest::layout_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("frame");
    QTest::addColumn<QRect>("pair"); // in the box's own coordinates
    QTest::addColumn<int>("upHeight");
    QTest::addColumn<int>("downHeight");
    // With the frame the pair's position is counted from inside the 2-pixel border.
    QTest::newRow("form size") << QSize(65, 26) << true << QRect(47, 2, 15, 22) << 11 << 11;
    // The border takes 2 pixels on each side, so 31 leaves 27 inside. The upper arrow gets 27 / 2
    // = 13 and the lower one the remaining 14. Across, 82 + 15 = 97 leaves one free pixel before
    // the border at 98.
    QTest::newRow("odd inner height") << QSize(100, 31) << true << QRect(82, 2, 15, 27) << 13 << 14;
    // Without the border the pair touches the right edge, 50 + 15 = 65, and begins one pixel down.
    // Its height of 23 splits into 11 and 12.
    QTest::newRow("without frame") << QSize(65, 26) << false << QRect(50, 1, 15, 23) << 11 << 12;
}

void SpinEditTest::layout() {
    QFETCH(QSize, size);
    QFETCH(bool, frame);
    QFETCH(QRect, pair);
    QFETCH(int, upHeight);
    QFETCH(int, downHeight);
    SpinForm form;
    form.box->setFrame(frame);
    form.box->setFixedSize(size);
    QVERIFY(form.ShowActive());
    // Checked first because a box held larger by its own minimum height would make the numbers
    // below meaningless.
    QCOMPARE(form.box->size(), size);
    TSpinButton2* button = form.box->Button();
    QCOMPARE(button->geometry(), pair);
    // The arrows are placed relative to the pair, not to the box. The lower one starts where the
    // upper one ends, and the two heights add up to that of the pair, so no gap is left between
    // them.
    QCOMPARE(button->UpButton()->geometry(), QRect(0, 0, 15, upHeight));
    QCOMPARE(button->DownButton()->geometry(), QRect(0, upHeight, 15, downHeight));
    // The text stops 2 pixels short of the pair, so typing never runs under the arrows.
    QCOMPARE(form.box->textMargins().right(), 15 + 2);
    QCOMPARE(form.box->textMargins().bottom(), -1); // one pixel below the inner bottom
}

void SpinEditTest::minimumHeight() {
    TSpinEdit2 box;
    const int cell = QFontMetrics(box.font()).height();
    const int system = QFontMetrics(QApplication::font()).height();
    // The minimum is the font height, a quarter of the smaller of the box's and the application's
    // font heights, and 6 fixed pixels. With both at 16 that makes 16 + 4 + 6 = 26. The division
    // drops the remainder.
    QCOMPARE(box.minimumHeight(), cell + std::min(cell, system) / 4 + 4 + 2);
    // Far below the minimum on purpose: resize is held to it, which leaves the box exactly at the
    // minimum for the font change below.
    box.resize(65, 3);
    QCOMPARE(box.height(), box.minimumHeight());

    // A larger font raises the minimum, and with it a box that was too low.
    QFont large = box.font();
    large.setPixelSize(cell * 2);
    box.setFont(large);
    // Measured again, since doubling the pixel size need not double the height exactly. The extra
    // quarter is now capped by the application font: 32 against 16 would give 32 + 4 + 6 = 42, not
    // 46.
    const int largeCell = QFontMetrics(large).height();
    QCOMPARE(box.minimumHeight(), largeCell + std::min(largeCell, system) / 4 + 4 + 2);
    QVERIFY(box.minimumHeight() > cell + 6);
    // Nothing has resized the box since it was held at the old minimum, so any growth comes from
    // the font change.
    QVERIFY(box.height() >= box.minimumHeight());
}

// Supplies main() with a QApplication, which the widgets, fonts and clipboard need. The moc
// include after it is required because the Q_OBJECT class is declared in a source file and not in
// a header.
QTEST_MAIN(SpinEditTest)
#include "tst_spin_edit.moc"
