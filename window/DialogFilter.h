// Turns a filter written as "shown text|pattern" pairs (as the download's dialog is
// configured) into the entries a Qt file dialog shows, one entry per pair.
#pragma once

#include <QString>
#include <QStringList>

namespace varnek {

// "Binär Datei (*.bin)|*.bin" gives the one entry "Binär Datei (*.bin)". Qt takes the
// patterns of an entry from its parentheses, so a shown text that does not already end
// with its own patterns in parentheses gets them appended; several patterns of a pair are
// separated by ";" in the pair and by a blank in Qt. A trailing text without pattern is dropped.
QStringList NameFiltersFromPairs(const QString& filter);

} // namespace varnek
