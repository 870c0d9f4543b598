// Which typed characters the spin box lets through, and which character a key press types.
// Pure functions, so the key rules can be tested without sending events to a widget.
#pragma once

#include <QChar>
#include <QString>
#include <Qt>
#include <optional>

namespace varnek {

inline constexpr char16_t SpinBackspace = 8;
inline constexpr char16_t SpinEnter = 13;
inline constexpr char16_t SpinDelete = 127;

// A typed character is let through when it is "+", "-", a digit, the decimal separator or a
// control character other than Enter; with the editor disabled nothing from code 32 up and
// no Backspace either. A refused character is dropped with a beep by the caller.
bool SpinAcceptsCharacter(char16_t ch, bool editorEnabled, QChar decimalSeparator);

// The character a key press types, as a classic edit box sees it: Backspace is 8, Enter and
// Return 13, Delete 127, Ctrl with a letter the matching control code (so Ctrl+C is 3 and
// reaches the box as a control character). Keys that type nothing (arrows, Home, function
// keys) and Alt or Meta shortcuts give nothing and are never filtered. Text of more than one character gives
// nothing.
std::optional<char16_t> SpinTypedCharacter(int key, Qt::KeyboardModifiers modifiers, const QString& text);

} // namespace varnek
