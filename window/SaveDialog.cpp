// TSaveDialog: a Qt file dialog in save mode whose default extension follows the chosen filter.
#include "window/SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

// "VCD-Datei (*.vcd)" -> "vcd".
QString extensionOf(const QString& filter) {
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("\\*\\.(\\w+)")).match(filter);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

TSaveDialog::TSaveDialog(QObject* owner) : QObject(owner) {}

bool TSaveDialog::Execute(QWidget* parent) {
    QString chosen;
    if (TestChooser) {
        chosen = TestChooser(*this);
    } else {
        QFileDialog dialog(parent, Title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(Filters);
        const QString initial = Filters.value(FilterIndex);
        dialog.selectNameFilter(initial);
        dialog.setDefaultSuffix(extensionOf(initial));
        if (!FileName.isEmpty()) dialog.selectFile(FileName);
        connect(&dialog, &QFileDialog::filterSelected, &dialog,
                [&dialog](const QString& filter) { dialog.setDefaultSuffix(extensionOf(filter)); });
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        chosen = dialog.selectedFiles().first();
        FilterIndex = std::max(0, int(Filters.indexOf(dialog.selectedNameFilter())));
    }
    if (chosen.isNull()) return false;
    if (QFileInfo(chosen).suffix().isEmpty())
        chosen += QLatin1Char('.') + extensionOf(Filters.value(FilterIndex));
    FileName = chosen;
    return true;
}
