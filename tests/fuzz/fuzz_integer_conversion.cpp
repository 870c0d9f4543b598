// Fuzz target: the edit boxes' text-to-integer conversion against a small reference model
// written here from the acceptance rules; for every text both give the same value, or both
// refuse it and StrToInt throws the conversion message with the text in it.
#include "runtime/Errors.h"
#include "runtime/IntegerConversion.h"

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

bool IsDecimalDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool IsHexDigit(char16_t c) {
    return IsDecimalDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
std::uint32_t HexValue(char16_t c) {
    if (IsDecimalDigit(c)) return c - u'0';
    return (c | 0x20) - u'a' + 10;
}

// The rules read as a grammar over the digit string, with no arithmetic that can overflow:
// blanks, a sign, then "$", "x", "X", "0x" or "0X" and 1..8 significant hex digits, or decimal
// digits whose value is at most 2147483647 (2147483648 with the minus sign); nothing after.
std::optional<std::int32_t> Reference(const std::u16string& text) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
    std::u16string rest = text.substr(i);
    bool hex = false;
    if (!rest.empty() && (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')) {
        hex = true;
        rest.erase(0, 1);
    } else if (rest.size() >= 2 && rest[0] == u'0' && (rest[1] == u'x' || rest[1] == u'X')) {
        hex = true;
        rest.erase(0, 2);
    }
    if (rest.empty()) return std::nullopt;
    for (char16_t c : rest)
        if (hex ? !IsHexDigit(c) : !IsDecimalDigit(c)) return std::nullopt;
    const std::size_t firstSignificant = rest.find_first_not_of(u'0');
    const std::u16string digits =
        firstSignificant == std::u16string::npos ? u"" : rest.substr(firstSignificant);
    if (hex) {
        if (digits.size() > 8) return std::nullopt;
        std::uint32_t pattern = 0;
        for (char16_t c : digits)
            pattern = pattern << 4 | HexValue(c);
        return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
    }
    // Compare as digit strings: same length, then text order.
    const std::u16string limit = negative ? u"2147483648" : u"2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
        return std::nullopt;
    std::int64_t magnitude = 0;
    for (char16_t c : digits)
        magnitude = magnitude * 10 + (c - u'0');
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

[[noreturn]] void Fail(const QString& text, const char* what) {
    std::fprintf(stderr, "conversion of '%s': %s\n", text.toUtf8().constData(), what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<std::int32_t> expected = Reference(text.toStdU16String());
    const std::optional<std::int32_t> actual = varnek::TryStrToInt(text);
    if (expected != actual) Fail(text, "TryStrToInt and the reference model differ");
    try {
        const std::int32_t value = varnek::StrToInt(text);
        if (!expected || value != *expected)
            Fail(text, "StrToInt gave a value the model refuses or another value");
    } catch (const varnek::EConvertError& error) {
        if (expected) Fail(text, "StrToInt refused a number");
        if (error.Message() != QStringLiteral("'%1' ist kein gültiger Integerwert").arg(text))
            Fail(text, "StrToInt's message is not the conversion message");
    }
    return 0;
}
