// TSaveDialog: the history export's save-file dialog ("Verlauf exportieren", one filter entry
// per file type; a typed extension of one of them decides the type, otherwise the chosen entry
// does). Tests replace what Execute() shows through a hook.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

class TSaveDialog : public QObject {
    Q_OBJECT
public:
    explicit TSaveDialog(QObject* owner = nullptr);

    QString Title;
    QStringList Filters; // shown texts with their pattern, e.g. "VCD-Datei (*.vcd)"
    QString FileName;    // the file chosen last, with the filter's extension when none was typed
    int FilterIndex = 0; // the type chosen last: the entry of the name's extension, else the one selected

    // Shows the dialog modally; true with FileName and FilterIndex set when the operator chose
    // a file, false when cancelled.
    bool Execute(QWidget* parent);

    // When set, Execute() asks this instead of showing a dialog: it returns the chosen name
    // (null for cancel) and may set FilterIndex.
    std::function<QString(TSaveDialog&)> TestChooser;
};
