// The spin box's key-acceptance rule and the mapping of key presses to typed characters.
#include "controls/spin/SpinKeyRules.h"

namespace varnek {

namespace {

bool IsControlCharacter(char16_t ch) {
    return QChar(ch).category() == QChar::Other_Control;
}

} // namespace

bool SpinAcceptsCharacter(char16_t ch, bool editorEnabled, QChar decimalSeparator) {
    const bool numberCharacter =
        ch == u'+' || ch == u'-' || (ch >= u'0' && ch <= u'9') || QChar(ch) == decimalSeparator;
    bool accepted = numberCharacter || (IsControlCharacter(ch) && ch != SpinEnter);
    if (!editorEnabled && (ch >= 32 || ch == SpinBackspace)) accepted = false;
    return accepted;
}

std::optional<char16_t> SpinTypedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
    switch (key) {
    case Qt::Key_Backspace:
        return SpinBackspace;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return SpinEnter;
    case Qt::Key_Delete:
        return SpinDelete;
    default:
        break;
    }
    // Alt and Meta combinations are menu and window shortcuts, not typing.
    if (modifiers.testAnyFlags(Qt::AltModifier | Qt::MetaModifier) &&
        !modifiers.testFlag(Qt::ControlModifier))
        return std::nullopt;
    // Ctrl+letter types its control code on a classic edit box; some platforms report the
    // plain letter as text, which must not be mistaken for a typed letter.
    if (modifiers.testFlag(Qt::ControlModifier) && !modifiers.testFlag(Qt::AltModifier) && key >= Qt::Key_A &&
        key <= Qt::Key_Z)
        return static_cast<char16_t>(key - Qt::Key_A + 1);
    if (text.size() != 1) return std::nullopt;
    return text.at(0).unicode();
}

} // namespace varnek
