// How the spin box turns its text into a value and back: the value rule, stepping and the
// repair made when the box is left. Pure functions, so they can be tested without a widget.
#pragma once

#include <QString>
#include <cstdint>

namespace varnek {

// v held within min..max: below min gives min, else above max gives max. Checked in that
// order, so even a range with min above max gives a defined answer (min wins below it).
std::int32_t HoldInSpinRange(std::int64_t v, std::int32_t min, std::int32_t max);

// The value a text stands for: the text as an edit-box integer, min when it is no number,
// then held within min..max. Never fails.
std::int32_t SpinValueOfText(const QString& text, std::int32_t min, std::int32_t max);

// The value after one step of delta from value, held in range. Computed in 64 bits so that a
// step past the 32-bit limits ends at the range's end instead of wrapping round to the other.
std::int32_t SteppedSpinValue(std::int32_t value, std::int64_t delta, std::int32_t min, std::int32_t max);

// Whether leaving the box must rewrite its text: true when the text is no number or a number
// outside min..max. A number inside the range stays as typed (hexadecimal, blanks, "+").
bool SpinTextNeedsRepair(const QString& text, std::int32_t min, std::int32_t max);

// The decimal text that writing value puts into the box.
QString SpinTextOfValue(std::int32_t value);

} // namespace varnek
