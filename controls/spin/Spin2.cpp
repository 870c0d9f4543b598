// TSpinEdit2: value access, stepping, the key rules, the repair on leaving, paste and cut
// permissions and the placement of the arrow buttons.
#include "controls/spin/Spin2.h"

#include "controls/spin/SpinBeep.h"
#include "controls/spin/SpinKeyRules.h"
#include "controls/spin/SpinLayout.h"
#include "controls/spin/SpinValueRules.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>

namespace {

// Height of the thin system border line that the minimum-height rule counts four times.
constexpr int SystemBorderHeight = 1;

// Focus that comes and goes with the whole window or a popup menu does not enter or leave
// the box from the operator's point of view, so it neither selects nor repairs.
bool IsWindowLevelFocusChange(Qt::FocusReason reason) {
    return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
}

QChar DecimalSeparator() {
    const QString separator = QLocale().decimalPoint();
    return separator.isEmpty() ? QChar(u'.') : separator.at(0);
}

} // namespace

TSpinEdit2::TSpinEdit2(QWidget* parent) : QLineEdit(parent), FButton(new TSpinButton2(this)) {
    FButton->setObjectName(QStringLiteral("Button"));
    FButton->SetFocusControl(this);
    // The box shows a text cursor; over its arrows the ordinary pointer is clearer.
    FButton->setCursor(Qt::ArrowCursor);
    connect(FButton, &TSpinButton2::OnUpClick, this, &TSpinEdit2::UpClick);
    connect(FButton, &TSpinButton2::OnDownClick, this, &TSpinEdit2::DownClick);
    connect(this, &QLineEdit::textChanged, this, &TSpinEdit2::TextChanged);
    setText(varnek::SpinTextOfValue(0));
    ApplyEditPermissions();
    ApplyMinimumHeight();
    PlaceButtons();
}

std::int32_t TSpinEdit2::Value() const {
    return varnek::SpinValueOfText(text(), FMinValue, FMaxValue);
}

void TSpinEdit2::SetValue(std::int32_t value) {
    // setText raises OnChange only when the text really changes.
    setText(varnek::SpinTextOfValue(varnek::HoldInSpinRange(value, FMinValue, FMaxValue)));
}

void TSpinEdit2::SetEditorEnabled(bool value) {
    FEditorEnabled = value;
    ApplyEditPermissions();
}

void TSpinEdit2::SetReadOnly(bool value) {
    FReadOnly = value;
    ApplyEditPermissions();
}

void TSpinEdit2::ApplyEditPermissions() {
    QLineEdit::setReadOnly(FReadOnly);
    // Dropping text into the box is a paste by other means.
    setAcceptDrops(MayPasteOrCut());
}

void TSpinEdit2::StepUp() {
    StepBy(FIncrement);
}

void TSpinEdit2::StepDown() {
    StepBy(-static_cast<std::int64_t>(FIncrement));
}

void TSpinEdit2::StepBy(std::int64_t delta) {
    if (FReadOnly) {
        varnek::SpinBeep();
        return;
    }
    SetValue(varnek::SteppedSpinValue(Value(), delta, FMinValue, FMaxValue));
}

void TSpinEdit2::UpClick(TSpinButton2* /*Sender*/) {
    StepUp();
}

void TSpinEdit2::DownClick(TSpinButton2* /*Sender*/) {
    StepDown();
}

void TSpinEdit2::TextChanged() {
    Q_EMIT OnChange(this);
}

void TSpinEdit2::keyPressEvent(QKeyEvent* event) {
    // The arrow keys step and then reach the line edit as usual.
    if (event->key() == Qt::Key_Up)
        StepUp();
    else if (event->key() == Qt::Key_Down)
        StepDown();

    // A refused paste or cut is simply not done, without a beep.
    if ((event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut)) && !MayPasteOrCut()) {
        event->accept();
        return;
    }

    const std::optional<char16_t> typed =
        varnek::SpinTypedCharacter(event->key(), event->modifiers(), event->text());
    if (typed == varnek::SpinEnter) {
        // Enter repairs the text to the value it reads as; the Enter itself is then refused
        // like any other character the box does not take, so the box never gets a line break.
        SetValue(Value());
    }
    if (typed && !AcceptsCharacter(*typed)) {
        varnek::SpinBeep();
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TSpinEdit2::inputMethodEvent(QInputMethodEvent* event) {
    // Text composed by an input method bypasses the key events; it obeys the same rule, so
    // a commit holding any refused character is dropped as a whole.
    const QString commit = event->commitString();
    for (const QChar ch : commit) {
        if (!AcceptsCharacter(ch.unicode())) {
            varnek::SpinBeep();
            event->accept();
            return;
        }
    }
    QLineEdit::inputMethodEvent(event);
}

bool TSpinEdit2::AcceptsCharacter(char16_t ch) const {
    return varnek::SpinAcceptsCharacter(ch, FEditorEnabled, DecimalSeparator());
}

void TSpinEdit2::focusInEvent(QFocusEvent* event) {
    const bool hadSelection = hasSelectedText();
    QLineEdit::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::MouseFocusReason || IsWindowLevelFocusChange(reason)) return;
    if (FAutoSelect)
        selectAll();
    else if (!hadSelection && hasSelectedText())
        deselect(); // the line edit selects on Tab by itself; without AutoSelect it must not
}

void TSpinEdit2::focusOutEvent(QFocusEvent* event) {
    // Repaired before the line edit reports the end of editing, so that report sees the
    // repaired text.
    if (!IsWindowLevelFocusChange(event->reason()) &&
        varnek::SpinTextNeedsRepair(text(), FMinValue, FMaxValue))
        SetValue(Value());
    QLineEdit::focusOutEvent(event);
}

void TSpinEdit2::mouseReleaseEvent(QMouseEvent* event) {
    // The middle button pastes the selection on X11; it obeys the same permission.
    if (event->button() == Qt::MiddleButton && !MayPasteOrCut()) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TSpinEdit2::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (!MayPasteOrCut()) {
        // The line edit's menu actions carry no names; they are told apart by the captions the
        // line edit gives them, translated the same way, before the tab and the shortcut.
        const QString cut = QCoreApplication::translate("QLineEdit", "Cu&t");
        const QString paste = QCoreApplication::translate("QLineEdit", "&Paste");
        for (QAction* action : menu->actions()) {
            const QString caption = action->text().section(QLatin1Char('\t'), 0, 0);
            if (caption == cut || caption == paste) action->setEnabled(false);
        }
    }
    menu->popup(event->globalPos());
}

void TSpinEdit2::resizeEvent(QResizeEvent* event) {
    QLineEdit::resizeEvent(event);
    PlaceButtons();
}

void TSpinEdit2::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        ApplyMinimumHeight();
        PlaceButtons();
    } else if (event->type() == QEvent::StyleChange) {
        PlaceButtons();
    }
}

void TSpinEdit2::showEvent(QShowEvent* event) {
    // The frame may have been switched since the last resize; it decides where the pair goes.
    PlaceButtons();
    QLineEdit::showEvent(event);
}

void TSpinEdit2::PlaceButtons() {
    const bool border3D = hasFrame();
    const int inset = border3D ? varnek::SpinBorder3DWidth : 0;
    const QRect pair = varnek::SpinButtonPairRect(size(), border3D);
    FButton->setGeometry(pair.translated(inset, inset));
    const QSize client = size() - QSize(2 * inset, 2 * inset);
    const QRect textArea = varnek::SpinTextArea(client, pair.width());
    setTextMargins(0, 0, client.width() - textArea.width(), client.height() - textArea.height());
}

void TSpinEdit2::ApplyMinimumHeight() {
    // Raising the minimum makes every later resize, from a form or a layout, keep to it.
    setMinimumHeight(varnek::SpinMinimumHeight(
        fontMetrics().height(), QFontMetrics(QApplication::font()).height(), SystemBorderHeight));
}
