// `varnek --json list`: the adapters as one JSON array, for scripts (and completion) that must
// not split a table whose descriptions may hold blanks.
#pragma once

#include <QJsonArray>

namespace varnek::cli {

// One object per adapter of the installed backends: "backend", "description", "serial",
// "reached_through" (empty when the backend tells nothing), "access" ("free", "busy",
// "no permission", "gone" or "not ours") and "holder" (the program that holds it, where seen).
// Opens no USB adapter, as the table does not.
QJsonArray adapterListJson();

} // namespace varnek::cli
