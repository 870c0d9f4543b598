// The benches `varnek` reaches through ssh: the hosts of --remote and VARNEK_REMOTE handed to the
// driver's remote backend before a command looks for an adapter, and what it learnt of them.
#pragma once

#include <QString>
#include <QStringList>

namespace varnek::cli {

struct Invocation;

// The hosts of --remote and then of VARNEK_REMOTE (comma-separated), each once; throws Failure
// (usage) for a host name that could pass itself off as an option of ssh, or is empty or blank.
QStringList remoteHosts(const Invocation& invocation);

// Gives the hosts to the remote backend and waits until each has answered with its list or
// failed, at most a little longer than ssh's connect timeout. Returns one line per host that
// cannot be reached: "remote host HOST: " and ssh's first error line.
QStringList reachRemoteHosts(const QStringList& hosts);

// The host of a HOST:SERIAL adapter serial number; empty for a local one.
QString remoteHostOf(const QString& adapterSerial);

} // namespace varnek::cli
