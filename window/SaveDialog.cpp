// TSaveDialog: a Qt file dialog in save mode whose default extension follows the chosen filter,
// and whose file type follows the name's extension where the operator typed a known one.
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

// The entry whose extension the name ends in ("verlauf.CSV" -> the CSV entry); -1 when the name
// has none of them, so that the chosen entry stays.
int filterOfName(const QStringList& filters, const QString& name) {
    const QString suffix = QFileInfo(name).suffix();
    if (suffix.isEmpty()) return -1;
    for (int index = 0; index < filters.size(); ++index)
        if (extensionOf(filters[index]).compare(suffix, Qt::CaseInsensitive) == 0) return index;
    return -1;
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
    // A typed extension of a known type outweighs the filter left selected: "verlauf.csv" under
    // the VCD entry is meant as a CSV table, and a dump under that name would mislead every
    // program that opens it.
    const int typed = filterOfName(Filters, chosen);
    if (typed >= 0)
        FilterIndex = typed;
    else if (QFileInfo(chosen).suffix().isEmpty())
        chosen += QLatin1Char('.') + extensionOf(Filters.value(FilterIndex));
    FileName = chosen;
    return true;
}
