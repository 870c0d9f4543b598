// The application's error box: where an error that escapes an operator handler is shown.
// Qt does not let exceptions cross its event loop, so every handler connection goes
// through Guarded(), which ends the failing handler where it failed and shows the box;
// the program then goes on as before.
#pragma once

#include <QString>
#include <concepts>
#include <exception>
#include <functional>
#include <utility>

namespace varnek {

// The application title: taskbar name and caption of every error box.
inline const QString kApplicationTitle = QStringLiteral("Varnek Remote Control");

// The text as the box shows it: a full stop is appended when the text is not empty and
// its last character comes after "." in character-code order (so "x." or "x " get none).
QString ErrorBoxText(const QString& message);

// Shows the modal error box (error icon, one OK button, the application title as caption).
void ShowErrorBox(const QString& message);

// The message an exception carries: an Error's own text, otherwise what().
QString ExceptionMessage(const std::exception& error);
// ShowErrorBox(ExceptionMessage(error)); EAbort shows nothing.
void HandleException(const std::exception& error);

// Replaces how the box is presented, for tests that must not block on a modal box.
// Receives caption and the final text; returns the presenter that was installed before.
using ErrorPresenter = std::function<void(const QString& caption, const QString& text)>;
ErrorPresenter SetErrorPresenter(ErrorPresenter presenter);

// Wraps a handler so that an exception escaping it ends up in the error box.
template <class Handler> auto Guarded(Handler handler) {
    // The constraint lets Qt's connect find out how many signal arguments the handler takes.
    return [handler = std::move(handler)](
        auto&&... args) requires std::invocable<const Handler&, decltype(args)...> {
        try {
            handler(std::forward<decltype(args)>(args)...);
        } catch (const std::exception& error) {
            HandleException(error);
        }
    };
}

} // namespace varnek
