/*
 * Checks the rounding to one decimal against a table of values that are whole, tied, stored just
 * beside a tie, negative or carrying.
 */
#include "launcher/analytics/decimal_rounding.h"

#include <gtest/gtest.h>

namespace launcher {
namespace {

TEST(RoundOneDecimal, NearestTenthOfTheExactValueTiesToEven) {
  static const struct {
    const char* name;
    double value;
    double expected;
  } kCases[] = {
      {"already one decimal", 187.3, 187.3},
      {"whole", 12.0, 12.0},
      {"down", 12.34, 12.3},
      {"up", 12.36, 12.4},
      {"exact tie to even below", 0.25, 0.2},
      {"exact tie to even above", 0.75, 0.8},
      {"exact tie on a large value", 187.25, 187.2},
      {"stored just below a half", 0.35, 0.3},
      {"stored just above a half", 2.45, 2.5},
      {"negative tie", -0.25, -0.2},
      {"repeating mean", 10.0 / 3.0, 3.3},
      {"nines carry", 9.96, 10.0},
  };
  // Equality is exact: 12.34 must give the very double that the literal 12.3 stands for, not a
  // neighbour.
  for (const auto& c : kCases) EXPECT_EQ(round_one_decimal(c.value), c.expected) << c.name;
}

}  // namespace
}  // namespace launcher
