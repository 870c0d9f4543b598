// TOpenDialog: the download's open-file dialog ("Binär Datei laden", one filter entry,
// the last chosen file remembered). Tests replace what Execute() shows through a hook.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QWidget;

class TOpenDialog : public QObject {
    Q_OBJECT
public:
    explicit TOpenDialog(QObject* owner = nullptr);

    QString Title;    // "Binär Datei laden"
    QString Filter;   // "Binär Datei (*.bin)|*.bin": shown text | pattern
    QString FileName; // none at first, afterwards the file chosen last

    // Shows the dialog modally; true and FileName set when the operator chose a file,
    // false when cancelled. A name that does not exist is not refused.
    bool Execute(QWidget* parent);

    // When set, Execute() asks this instead of showing a dialog: it gets the dialog and
    // returns the chosen name, or an empty optional-like null QString for cancel.
    std::function<QString(const TOpenDialog&)> TestChooser;
};
