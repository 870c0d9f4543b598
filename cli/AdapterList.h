// `varnek list`: the adapters as a table, or as one JSON array for scripts (and completion)
// that must not split a table whose descriptions may hold blanks.
#pragma once

#include "cli/ExitStatus.h"

#include <QJsonArray>

namespace varnek::cli {

// One object per adapter of the installed backends: "backend", "description", "serial",
// "reached_through" (empty when the backend tells nothing), "access" ("free", "busy",
// "no permission", "gone" or "not ours") and "holder" (the program that holds it, where seen).
// Opens no USB adapter, as the table does not.
QJsonArray adapterListJson();

struct Console;
struct Invocation;

// `varnek list`: the table as varnek-remote --list-adapters writes it, the JSON array with
// --json, or with --serials the serial numbers of our adapters alone, one a line.
ExitStatus runList(const Invocation& invocation, Console& console);

} // namespace varnek::cli
