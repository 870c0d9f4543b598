// Writing a variable snapshot as text, CSV and JSON.
#include "cli/SnapshotOutput.h"

#include <QJsonArray>
#include <cstdlib>

namespace varnek::cli {
namespace {

// Always two digits, so table columns keep their width: 10 gives "0A".
QString hex2(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

// Bit 7 comes first and leading zeros stay: 5 gives "00000101".
QString bits(std::uint8_t byte) {
    return QStringLiteral("%1").arg(byte, 8, 2, QLatin1Char('0'));
}

// The I/O bytes, whose single bits are inputs and outputs.
bool isBitField(std::string_view name) {
    return name == "Ie" || name == "Ii" || name == "Oo" || name == "Oi";
}

// The length is passed along because a string view need not end in a null character.
QString byteName(std::size_t index) {
    return QString::fromLatin1(kSnapshotByteNames[index].data(), qsizetype(kSnapshotByteNames[index].size()));
}

} // namespace

QString isoTime(const QDateTime& time) {
    // The offset from UTC always written as +hh:mm, so a line read elsewhere, or later in
    // another season, still names one instant.
    const int offsetMinutes = time.offsetFromUtc() / 60;
    // The sign is written apart from the digits, as division and remainder of a negative offset
    // would each carry one: -330 minutes becomes 5 and 30, written "-05:30".
    const int absolute = std::abs(offsetMinutes);
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           QStringLiteral("%1%2:%3")
               .arg(offsetMinutes < 0 ? QLatin1Char('-') : QLatin1Char('+'))
               .arg(absolute / 60, 2, 10, QLatin1Char('0'))
               .arg(absolute % 60, 2, 10, QLatin1Char('0'));
}

// The block carries the time of day only; the CSV and JSON forms use isoTime() and keep date and
// offset.
QString snapshotBlock(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time) {
    QString text = QStringLiteral("module %1 at %2\n")
                       .arg(moduleAddress)
                       .arg(time.toString(QStringLiteral("HH:mm:ss.zzz")));
    // A byte and its name share an index, so the order of kSnapshotByteNames must follow that of
    // snapshot.bytes.
    for (std::size_t i = 0; i < snapshot.bytes.size(); ++i) {
        text += QStringLiteral("%1  %2").arg(byteName(i), hex2(snapshot.bytes[i]));
        if (isBitField(kSnapshotByteNames[i])) text += QStringLiteral("  ") + bits(snapshot.bytes[i]);
        text += QLatin1Char('\n');
    }
    text += QStringLiteral("variables\n");
    // Each row starts with the hexadecimal index of its first variable; with 42 variables the rows
    // are 00, 10 and 20, and the last holds ten values.
    for (int row = 0; row < kVariableCount; row += 16) {
        text += QStringLiteral("  %1:").arg(hex2(std::uint8_t(row)));
        for (int i = row; i < std::min(row + 16, kVariableCount); ++i)
            text += QLatin1Char(' ') + hex2(snapshot.variables[std::size_t(i)]);
        text += QLatin1Char('\n');
    }
    return text;
}

QString snapshotTableHeader() {
    // As wide as a row's "HH:mm:ss.zzz", so each name stands above its column.
    QString text = QStringLiteral("time         address");
    for (std::size_t i = 0; i < kSnapshotByteNames.size(); ++i)
        text += QLatin1Char(' ') + byteName(i);
    // This second space sets the variables apart from the named bytes. snapshotTableRow() adds the
    // same one, and the two must change together or the headings shift off their columns.
    text += QLatin1Char(' ');
    for (int i = 0; i < kVariableCount; ++i)
        text += QLatin1Char(' ') + hex2(std::uint8_t(i));
    return text + QLatin1Char('\n');
}

QString snapshotTableRow(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time) {
    // The negative width pads the address on the right to seven characters, the width of the
    // heading "address".
    QString text =
        time.toString(QStringLiteral("HH:mm:ss.zzz")) + QStringLiteral(" %1").arg(moduleAddress, -7);
    for (const std::uint8_t byte : snapshot.bytes)
        text += QLatin1Char(' ') + hex2(byte);
    text += QLatin1Char(' ');
    for (const std::uint8_t byte : snapshot.variables)
        text += QLatin1Char(' ') + hex2(byte);
    return text + QLatin1Char('\n');
}

// Column order must match snapshotCsvRow(): time, named bytes, variables, address. Variable names
// count in hexadecimal, so variable 10 is "v0A".
QString snapshotCsvHeader() {
    QString text = QStringLiteral("time");
    for (std::size_t i = 0; i < kSnapshotByteNames.size(); ++i)
        text += QLatin1Char(',') + byteName(i);
    for (int i = 0; i < kVariableCount; ++i)
        text += QStringLiteral(",v") + hex2(std::uint8_t(i));
    return text + QStringLiteral(",address\n");
}

// Values are decimal here, unlike in the table: a byte shown there as "1F" is written as 31.
QString snapshotCsvRow(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time) {
    QString text = isoTime(time);
    for (const std::uint8_t byte : snapshot.bytes)
        text += QLatin1Char(',') + QString::number(byte);
    for (const std::uint8_t byte : snapshot.variables)
        text += QLatin1Char(',') + QString::number(byte);
    return text + QStringLiteral(",%1\n").arg(moduleAddress);
}

// QJsonObject keeps its keys sorted, so the order of the inserts does not set the order in the
// output.
QJsonObject snapshotJson(const Snapshot& snapshot, std::uint8_t moduleAddress, const QDateTime& time) {
    QJsonObject object{{QStringLiteral("address"), moduleAddress}, {QStringLiteral("time"), isoTime(time)}};
    for (std::size_t i = 0; i < snapshot.bytes.size(); ++i) {
        object.insert(byteName(i), snapshot.bytes[i]);
        // The bits go in as text beside the number, since a JSON number could not keep the leading
        // zeros.
        if (isBitField(kSnapshotByteNames[i]))
            object.insert(byteName(i) + QStringLiteral("_bits"), bits(snapshot.bytes[i]));
    }
    // A variable's place in the array is its index, counted from 0.
    QJsonArray variables;
    for (const std::uint8_t byte : snapshot.variables)
        variables.append(byte);
    object.insert(QStringLiteral("variables"), variables);
    return object;
}

} // namespace varnek::cli
