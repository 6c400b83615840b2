// Decimal text of floating-point numbers, both ways: the shortest digits
// that read back as the same value, and the correctly rounded value of a
// decimal number of any length.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::number_text {

// Appends the shortest decimal digits that read back as exactly `value`
// (finite), with a sign for negative values: exponent form (1e-7, 2.5e+13)
// when the decimal exponent of the first digit is below `lo` or above `hi`,
// else plain decimal with at least one digit after the point (0.0, -0.0,
// 16000.0, 0.00001).
void append_shortest(std::string& out, double value, int lo, int hi);
void append_shortest(std::string& out, float value, int lo, int hi);

// The double nearest to the decimal number with the given sign, integer
// digits, fraction digits and power of ten; empty when it is too large for a
// double. A value too small for a double is zero with the number's sign.
std::optional<double> decimal_to_double(bool negative, std::string_view int_digits,
                                        std::string_view frac_digits, std::int64_t exp10);

}  // namespace tarnwell::number_text
