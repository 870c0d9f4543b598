// The spin box's value rule, stepping and leave-repair, on plain numbers and texts.
#include "controls/spin/SpinValueRules.h"

#include "runtime/IntegerConversion.h"

namespace varnek {

std::int32_t HoldInSpinRange(std::int64_t v, std::int32_t min, std::int32_t max) {
    if (v < min) return min;
    if (v > max) return max;
    return static_cast<std::int32_t>(v);
}

std::int32_t SpinValueOfText(const QString& text, std::int32_t min, std::int32_t max) {
    return HoldInSpinRange(TryStrToInt(text).value_or(min), min, max);
}

std::int32_t SteppedSpinValue(std::int32_t value, std::int64_t delta, std::int32_t min, std::int32_t max) {
    return HoldInSpinRange(static_cast<std::int64_t>(value) + delta, min, max);
}

bool SpinTextNeedsRepair(const QString& text, std::int32_t min, std::int32_t max) {
    // A text that is no number counts as one below the range; 64 bits keep min - 1 below min
    // even when min is the smallest 32-bit number.
    const std::int64_t typed = TryStrToInt(text).value_or(static_cast<std::int64_t>(min) - 1);
    return typed < min || typed > max;
}

QString SpinTextOfValue(std::int32_t value) {
    return QString::number(value);
}

} // namespace varnek
