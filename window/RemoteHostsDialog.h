// The dialog "Entfernte Rechner…": the list of bench machines whose adapters the window looks
// for through ssh, kept with QSettings. A host name that ssh could take for an option, or that
// is empty or holds blanks, is not taken into the list.
#pragma once

#include <QDialog>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

class TRemoteHostsDialog : public QDialog {
    Q_OBJECT
public:
    // hosts: the list as kept; commandLineHosts: those of --remote and VARNEK_REMOTE, shown
    // for information (they are not kept).
    TRemoteHostsDialog(const QStringList& hosts, const QStringList& commandLineHosts,
                       QWidget* parent = nullptr);
    QStringList Hosts() const;

    QLineEdit* ED_Host;
    QPushButton* BT_Add;
    QPushButton* BT_Remove;
    QListWidget* LB_Hosts;
    QLabel* LB_Message;

private:
    void AddHost();
};

// The hosts kept with QSettings (key "remote/hosts"), and keeping them.
QStringList StoredRemoteHosts();
void StoreRemoteHosts(const QStringList& hosts);
