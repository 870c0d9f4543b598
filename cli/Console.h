// Where `varnek` writes: its standard output and error as text streams, and whether each is a
// terminal (a terminal gets a table and a progress bar, a pipe or file plain lines). The
// program hands in its own; tests hand in strings.
#pragma once

#include <QTextStream>

namespace varnek::cli {

struct Console {
    QTextStream& out;
    QTextStream& err;
    bool outputIsTerminal = false;
    bool errorIsTerminal = false;
};

// Writes out what the stream holds; throws Failure (usage) when it cannot be written (a full
// disk, a closed standard output), since a script would otherwise take half an output as whole.
void checkOutput(QTextStream& out);

} // namespace varnek::cli
