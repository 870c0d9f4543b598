// Text-to-integer conversion with the exact acceptance rules of the operator fields.
#include "runtime/IntegerConversion.h"

#include "runtime/Errors.h"

namespace varnek {

namespace {

// Turns an operator's text into a 32-bit signed integer in one pass from left to right: blanks,
// sign, prefix, digits. TryStrToInt gives an empty optional for bad text and StrToInt turns that
// into an EConvertError, so the acceptance rules stand in one place. The hexadecimal branch gets
// its digit values from this helper, where -1 means no digit; the decimal branch tests its
// characters itself.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

} // namespace

std::optional<std::int32_t> TryStrToInt(const QString& text) {
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && text[i] == QLatin1Char(' '))
        ++i;

    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }

    bool hex = false;
    if (i < n &&
        (text[i] == QLatin1Char('$') || text[i] == QLatin1Char('x') || text[i] == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == QLatin1Char('0') &&
               (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }

    if (i >= n) return std::nullopt; // a sign or prefix without digits, or nothing at all

    std::uint64_t magnitude = 0;
    if (hex) {
        int significant = 0;
        for (; i < n; ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return std::nullopt;
            // Leading zeros do not count: $00000000FF gives 255, while $123456789 is refused at
            // its ninth digit.
            if (magnitude != 0 || d != 0) ++significant;
            if (significant > 8) return std::nullopt;
            magnitude = magnitude * 16 + static_cast<std::uint64_t>(d);
        }
        // Eight hex digits are a 32-bit pattern: 0x80000000..0xFFFFFFFF are negative.
        const auto pattern = static_cast<std::uint32_t>(magnitude);
        const auto value = static_cast<std::int32_t>(pattern);
        // Negating the unsigned pattern wraps instead of overflowing: -$80000000 stays
        // -2147483648, and -$FFFFFFFF gives 1.
        return negative ? static_cast<std::int32_t>(0u - pattern) : value;
    }

    for (; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (u < '0' || u > '9') return std::nullopt;
        magnitude = magnitude * 10 + (u - '0');
        if (magnitude > 2147483648ull) return std::nullopt; // stays small enough not to overflow
    }
    // The loop lets 2147483648 through for the sake of -2147483648; without the minus sign it is
    // refused here.
    if (!negative && magnitude > 2147483647ull) return std::nullopt;
    // Negated in 64 bits, since 2147483648 does not fit into the 32-bit type before the sign is
    // applied.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                    : static_cast<std::int32_t>(magnitude);
}

std::int32_t StrToInt(const QString& text) {
    if (const auto value = TryStrToInt(text)) return *value;
    throw EConvertError(QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text));
}

} // namespace varnek
