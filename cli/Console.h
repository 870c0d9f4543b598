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

} // namespace varnek::cli
