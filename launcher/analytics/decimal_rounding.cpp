#include "launcher/analytics/decimal_rounding.h"

#include <array>
#include <charconv>

namespace launcher {

double round_one_decimal(double value) {
  // Fixed notation with a precision rounds the exact binary value, ties to
  // even; 400 characters hold the largest double with one decimal.
  std::array<char, 400> digits;
  const auto written = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                     std::chars_format::fixed, 1);
  double rounded = value;
  std::from_chars(digits.data(), written.ptr, rounded);
  return rounded;
}

}  // namespace launcher
