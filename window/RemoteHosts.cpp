// The window's remote benches: the hosts of the command line beside those kept with QSettings,
// handed to the driver's remote backend, whose listing threads keep each host's list fresh in
// the background, so that a scan never waits on the network. A host that cannot be reached, and
// one that answers again, is told once per change as a line of the protocol log.
#include "window/Form_Main.h"

#include "link/driver/remote/RemoteBackend.h"
#include "ui_Form_Main.h"
#include "window/ErrorBox.h"
#include "window/ProtocolLog.h"
#include "window/RemoteHostsDialog.h"
#include "window/ThreadLines.h"

#include <QPushButton>

void TForm_Main::CreateRemoteHostsButton() {
    // Beside the left column's last buttons, where the layout leaves room.
    BT_RemoteHosts = new QPushButton(QStringLiteral("Entfernte\nRechner…"), this);
    BT_RemoteHosts->setObjectName(QStringLiteral("BT_RemoteHosts"));
    BT_RemoteHosts->setGeometry(176, 520, 90, 57);
    BT_RemoteHosts->setAccessibleName(QStringLiteral("Entfernte Rechner…"));
    // In the focus chain after the left column's last button, before the pages.
    setTabOrder(ui->Button16, BT_RemoteHosts);
    connect(BT_RemoteHosts, &QPushButton::clicked, this,
            varnek::Guarded([this] { BT_RemoteHostsClick(BT_RemoteHosts); }));
    // The listing threads report here; the line is written on the user-interface thread.
    RemoteHostLines = new varnek::ThreadLines(
        [this](const QString& line) { varnek::AppendLogLine(*ui->Memo1, line); }, this);
    varnek::driver::ProgramRemoteBackend().SetHostReporter([this](const varnek::driver::HostReport& report) {
        const QString host = QString::fromStdString(report.host);
        const QString line = report.problem.empty()
                                 ? QStringLiteral("Entfernter Rechner %1 erreichbar").arg(host)
                                 : QStringLiteral("Entfernter Rechner %1 nicht erreichbar: %2")
                                       .arg(host, QString::fromStdString(report.problem));
        RemoteHostLines->Add(line);
    });
}

void TForm_Main::ForgetRemoteHosts() {
    // No listing thread reports to the window once it is gone.
    varnek::driver::RemoteBackend& backend = varnek::driver::ProgramRemoteBackend();
    backend.SetHostReporter(nullptr);
    if (!backend.Hosts().empty()) backend.SetHosts({});
}

void TForm_Main::SetCommandLineRemoteHosts(const QStringList& hosts) {
    CommandLineRemoteHosts = hosts;
    ApplyRemoteHosts();
}

void TForm_Main::ApplyRemoteHosts() {
    std::vector<std::string> hosts;
    QStringList all = CommandLineRemoteHosts;
    for (const QString& host : StoredRemoteHosts())
        if (!all.contains(host)) all.append(host);
    for (const QString& host : all)
        hosts.push_back(host.toStdString());
    varnek::driver::RemoteBackend& backend = varnek::driver::ProgramRemoteBackend();
    if (hosts.empty() && backend.Hosts().empty()) return;
    backend.SetHosts(hosts);
}

void TForm_Main::BT_RemoteHostsClick(QObject*) {
    TRemoteHostsDialog dialog(StoredRemoteHosts(), CommandLineRemoteHosts, this);
    if (dialog.exec() != QDialog::Accepted) return;
    StoreRemoteHosts(dialog.Hosts());
    ApplyRemoteHosts();
}
