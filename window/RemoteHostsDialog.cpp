// The dialog "Entfernte Rechner…" and the host list it edits.
#include "window/RemoteHostsDialog.h"

#include "link/driver/remote/RemoteHosts.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// Loads, edits and saves the list of remote machines under one settings key. The dialog is filled
// from lists its caller passes in and changes only its own list widget, so nothing is saved until
// the caller reads Hosts() after acceptance and hands the result to StoreRemoteHosts(). The same
// host check guards both ways in, typing a name and loading it from the settings.
const QString kHostsKey = QStringLiteral("remote/hosts");

} // namespace

// Keeps the stored order and the first of equal names, and drops refused ones without a message. A
// missing key gives an empty list.
QStringList StoredRemoteHosts() {
    QStringList hosts;
    // A stored name is checked again: the settings file is the user's to edit by hand.
    for (const QString& host : QSettings().value(kHostsKey).toStringList())
        if (varnek::driver::hostRefusal(host.toStdString()).empty() && !hosts.contains(host))
            hosts.append(host);
    return hosts;
}

// Replaces the whole stored list, so a host absent from the argument is forgotten.
void StoreRemoteHosts(const QStringList& hosts) {
    QSettings settings;
    settings.setValue(kHostsKey, hosts);
}

TRemoteHostsDialog::TRemoteHostsDialog(const QStringList& hosts, const QStringList& commandLineHosts,
                                       QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Entfernte Rechner"));
    auto* explanation = new QLabel(
        QStringLiteral("Rechner mit USB-Modulen, erreicht über ssh ([Benutzer@]Rechner); auf ihnen läuft "
                       "\"varnek bridge\"."),
        this);
    explanation->setWordWrap(true);
    LB_Hosts = new QListWidget(this);
    LB_Hosts->addItems(hosts);
    LB_Hosts->setAccessibleName(QStringLiteral("Entfernte Rechner"));
    ED_Host = new QLineEdit(this);
    ED_Host->setAccessibleName(QStringLiteral("Neuer Rechner"));
    ED_Host->setPlaceholderText(QStringLiteral("Benutzer@Rechner"));
    BT_Add = new QPushButton(QStringLiteral("Hinzufügen"), this);
    BT_Remove = new QPushButton(QStringLiteral("Entfernen"), this);
    LB_Message = new QLabel(this);
    LB_Message->setWordWrap(true);
    LB_Message->setAccessibleName(QStringLiteral("Meldung"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* entry = new QHBoxLayout;
    entry->addWidget(ED_Host, 1);
    entry->addWidget(BT_Add);
    entry->addWidget(BT_Remove);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(LB_Hosts);
    layout->addLayout(entry);
    layout->addWidget(LB_Message);
    if (!commandLineHosts.isEmpty()) {
        // These hosts go into a label, not into LB_Hosts, so Hosts() does not return them and they
        // are not saved with the list.
        auto* fromCommandLine = new QLabel(QStringLiteral("Außerdem von der Befehlszeile: %1")
                                               .arg(commandLineHosts.join(QStringLiteral(", "))),
                                           this);
        fromCommandLine->setWordWrap(true);
        layout->addWidget(fromCommandLine);
    }
    layout->addWidget(buttons);

    connect(BT_Add, &QPushButton::clicked, this, &TRemoteHostsDialog::AddHost);
    connect(ED_Host, &QLineEdit::returnPressed, this, &TRemoteHostsDialog::AddHost);
    // Deleting a QListWidgetItem also takes it out of its list. With nothing selected this does
    // nothing.
    connect(BT_Remove, &QPushButton::clicked, this, [this] { qDeleteAll(LB_Hosts->selectedItems()); });
    // Accepting only closes the dialog with its result; a name still standing in the entry field
    // is not added here.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Serves both the button and the Return key. Blanks around the name are trimmed before the checks,
// so " lab1 " is compared and added as "lab1".
void TRemoteHostsDialog::AddHost() {
    const QString host = ED_Host->text().trimmed();
    // An empty refusal text means the name is acceptable. On refusal the typed text stays in the
    // field for correction.
    if (const std::string refusal = varnek::driver::hostRefusal(host.toStdString()); !refusal.empty()) {
        LB_Message->setText(QStringLiteral("\"%1\" ist kein Rechnername für ssh: %2")
                                .arg(host, QString::fromStdString(refusal)));
        return;
    }
    if (Hosts().contains(host)) {
        LB_Message->setText(QStringLiteral("%1 steht schon in der Liste.").arg(host));
        return;
    }
    // Only a successful add clears the field and any earlier message.
    LB_Hosts->addItem(host);
    ED_Host->clear();
    LB_Message->clear();
}

// The list widget holds the only copy of the edited list, so this reads it row by row in display
// order and needs the dialog to be still alive.
QStringList TRemoteHostsDialog::Hosts() const {
    QStringList hosts;
    for (int row = 0; row < LB_Hosts->count(); ++row)
        hosts.append(LB_Hosts->item(row)->text());
    return hosts;
}
