// Which hosts the remote adapters are looked for on, and how ssh is started to reach one: the
// host names the user gave (--remote, VARNEK_REMOTE, the window's list) checked so that none can
// pass itself off as an option of ssh, and ssh's argument vector (never a shell command line).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace varnek::driver {

// How long ssh may take to reach a host, in seconds (its ConnectTimeout).
inline constexpr int sshConnectTimeoutSeconds = 5;

// Why a host name given by the user is not used; empty when it may be used. Refused: an empty
// name, one that starts with '-' (ssh would read it as an option), one holding blanks or control
// characters, one longer than 255 bytes.
std::string hostRefusal(std::string_view host);

// The hosts of a comma-separated list (VARNEK_REMOTE), blanks around each trimmed, empty ones
// left out; not checked.
std::vector<std::string> splitHostList(std::string_view list);
// The hosts of VARNEK_REMOTE (splitHostList); not checked.
std::vector<std::string> environmentHosts();

// The argument vector that reaches a host's bridge: the program named by VARNEK_SSH or "ssh",
// its options (no password asked, a bounded connect, connections to one host shared through a
// socket in the runtime folder), "--", the host, then the command words: VARNEK_REMOTE_COMMAND
// or "varnek", and "bridge".
std::vector<std::string> bridgeCommand(const std::string& host);

} // namespace varnek::driver
