// Writing the history of every module to files for other tools: a value change dump (IEEE 1364
// VCD, time scale 1 µs) that logic-analyser programs open, and a CSV table with one row per snapshot.
// Both only read the store, and a file already there is replaced only once the new one is
// complete. Qt-free: a failure comes back as the run-time library's message
// (empty text on success) for the caller to show.
#pragma once

#include "history/HistoryStore.h"

#include <string>

namespace varnek::history {

// The names of snapshot bytes 1 to 49 (by their index in the snapshot) as the snapshot
// headings show them: ST, Ie, ..., Mi, 00 ... 29.
std::string valueName(std::size_t index);
// Trace row r (0 = OUT7, 8 = IN7, 16 = Extern7) as labelled on the board: OUT7 ... Extern0.
std::string traceName(int row);

// VCD: one scope per module that holds snapshots, named by its address (m1, m5 ...), in
// ascending address. In each, one wire per trace named OUT7 ... Extern0, and one wire per bit of
// ST, Oo, Mo, Mi and the variables (V00 ... V29), named with the bit's index ("ST [7]" ...
// "V29 [0]"); every name begins with the module's scope ("m5_OUT7", "m5_ST [7]"), since some
// readers flatten the scopes. Time 0 is the first snapshot of any module, whose wall-clock time is
// the file's date; a module's wires are unknown (x) before its first snapshot. A gap sets every
// wire of its module unknown from one microsecond after the module's last snapshot before it.
std::string writeVcd(const HistoryStore& store, const std::string& path);

// CSV: a heading row "Zeit,ST,Ie,...,29,address", then per snapshot of every module, in time
// order (a lower address first at equal times), its local time (YYYY-MM-DD hh:mm:ss.uuuuuu), the
// 49 values and the module's address in decimal.
std::string writeCsv(const HistoryStore& store, const std::string& path);

} // namespace varnek::history
