// Error box presentation and the full-stop rule.
#include "window/ErrorBox.h"

#include "runtime/Errors.h"

#include <QMessageBox>

namespace varnek {

namespace {

// Built on first use and returned by reference, so that SetErrorPresenter() replaces the very
// object ShowErrorBox() calls.
ErrorPresenter& Presenter() {
    static ErrorPresenter presenter;
    return presenter;
}

} // namespace

QString ErrorBoxText(const QString& message) {
    // '?' (63) lies above '.' (46), so "Retry?" becomes "Retry?."; '!' (33) lies below it, so
    // "Stop!" stays.
    if (!message.isEmpty() && message.back().unicode() > u'.') return message + QLatin1Char('.');
    return message;
}

void ShowErrorBox(const QString& message) {
    const QString text = ErrorBoxText(message);
    // An empty std::function tests false: with no presenter installed, the modal box appears.
    if (Presenter()) {
        Presenter()(kApplicationTitle, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, text, QMessageBox::Ok);
    box.exec();
}

QString ExceptionMessage(const std::exception& error) {
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->Message();
    return QString::fromLocal8Bit(error.what());
}

void HandleException(const std::exception& error) {
    if (dynamic_cast<const EAbort*>(&error)) return; // a silent end, not a failure
    ShowErrorBox(ExceptionMessage(error));
}

ErrorPresenter SetErrorPresenter(ErrorPresenter presenter) {
    // Passing an empty presenter brings the modal box back.
    return std::exchange(Presenter(), std::move(presenter));
}

} // namespace varnek
