// Where virtual adapters live: the per-user adapter directory and the socket names in it.
#pragma once

#include <filesystem>
#include <string>

namespace varnek::simulator {

// $XDG_RUNTIME_DIR/varnek-rs485 when XDG_RUNTIME_DIR is set, else /tmp/varnek-rs485-<uid>.
std::filesystem::path defaultAdapterDirectory();

// Creates the directory with mode 0700 when it is missing. Returns an error text, empty on
// success; a directory owned by another user or writable by others is refused, because the
// driver layer would ignore every adapter in it.
std::string prepareAdapterDirectory(const std::filesystem::path& directory);

// Serial numbers: 1 to 49 characters of A-Z, a-z, 0-9, '-' and '_'.
bool isValidSerialNumber(const std::string& serialNumber);

} // namespace varnek::simulator
