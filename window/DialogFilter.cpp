// Conversion of "shown text|pattern" filter pairs into Qt file dialog entries.
#include "window/DialogFilter.h"

namespace varnek {

QStringList NameFiltersFromPairs(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QString& shown = parts[i];
        const QString patterns =
            parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
        const QString ownPatterns = QStringLiteral("(%1)").arg(patterns);
        // Qt reads the patterns from the last parentheses of the entry; when the shown
        // text already carries exactly these, it is shown unchanged.
        if (shown.trimmed().endsWith(ownPatterns))
            entries.append(shown);
        else
            entries.append(QStringLiteral("%1 %2").arg(shown, ownPatterns));
    }
    return entries;
}

} // namespace varnek
