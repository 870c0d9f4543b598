// The download's open-file dialog: a Qt file dialog with the title, the one filter entry
// and the file chosen last; tests answer through TestChooser instead.
#include "window/OpenDialog.h"

#include "window/DialogFilter.h"

#include <QFileDialog>

TOpenDialog::TOpenDialog(QObject* owner)
    : QObject(owner), Title(QStringLiteral("Binär Datei laden")),
      Filter(QStringLiteral("Binär Datei (*.bin)|*.bin")) {}

bool TOpenDialog::Execute(QWidget* parent) {
    QString chosen;
    if (TestChooser) {
        chosen = TestChooser(*this);
    } else {
        QFileDialog dialog(parent, Title);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        // AnyFile: a typed name that does not exist is handed back, not refused; the
        // download reports it when it opens the file.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(varnek::NameFiltersFromPairs(Filter));
        dialog.setSizeGripEnabled(true);
        if (!FileName.isEmpty()) dialog.selectFile(FileName);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            chosen = dialog.selectedFiles().constFirst();
    }
    if (chosen.isEmpty()) return false;
    FileName = chosen;
    return true;
}
