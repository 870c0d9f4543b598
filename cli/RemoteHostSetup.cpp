// Handing the hosts of the command line and the environment to the remote backend.
#include "cli/RemoteHostSetup.h"

#include "cli/CommandLine.h"
#include "cli/ExitStatus.h"
#include "link/driver/remote/RemoteBackend.h"
#include "link/driver/remote/RemoteHosts.h"

#include <chrono>

namespace varnek::cli {

QStringList remoteHosts(const Invocation& invocation) {
    QStringList hosts;
    const auto add = [&hosts](const QString& host, const QString& from) {
        if (const std::string refusal = driver::hostRefusal(host.toStdString()); !refusal.empty())
            throw Failure(ExitStatus::Usage, QStringLiteral("%1: '%2' is not a host to reach through ssh: %3")
                                                 .arg(from, host, QString::fromStdString(refusal)));
        if (!hosts.contains(host)) hosts.append(host);
    };
    for (const QString& host : invocation.remoteHosts)
        add(host, QStringLiteral("--remote"));
    for (const std::string& host : driver::environmentHosts())
        add(QString::fromStdString(host), QStringLiteral("VARNEK_REMOTE"));
    return hosts;
}

QStringList reachRemoteHosts(const QStringList& hosts) {
    driver::RemoteBackend& backend = driver::ProgramRemoteBackend();
    std::vector<std::string> names;
    for (const QString& host : hosts)
        names.push_back(host.toStdString());
    if (names.empty() && backend.Hosts().empty()) return {};
    backend.SetHosts(names);
    // ssh gives up on a host that does not answer after its connect timeout; a bench that was
    // reached but does not list its adapters is not waited for much longer.
    backend.WaitForHosts(std::chrono::steady_clock::now() +
                         std::chrono::seconds(driver::sshConnectTimeoutSeconds + 2));
    QStringList problems;
    for (const driver::HostReport& report : backend.Problems()) {
        const QString problem =
            report.problem == "no answer yet"
                ? QStringLiteral("no answer within %1 s").arg(driver::sshConnectTimeoutSeconds + 2)
                : QString::fromStdString(report.problem);
        problems.append(
            QStringLiteral("remote host %1: %2").arg(QString::fromStdString(report.host), problem));
    }
    return problems;
}

QString remoteHostOf(const QString& adapterSerial) {
    std::string host;
    std::string benchSerial;
    return driver::splitRemoteSerial(adapterSerial.toStdString(), host, benchSerial)
               ? QString::fromStdString(host)
               : QString();
}

} // namespace varnek::cli
