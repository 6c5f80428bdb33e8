// Rounding of the report's mean durations to one decimal. Pure; safe from any
// thread.
#ifndef LAUNCHER_ANALYTICS_DECIMAL_ROUNDING_H_
#define LAUNCHER_ANALYTICS_DECIMAL_ROUNDING_H_

namespace launcher {

// The multiple of 0.1 nearest to the exact value of `value`, an exact tie
// going to the even digit (0.25 gives 0.2; 0.35, stored just below, gives
// 0.3), as the double nearest to that decimal. Finite input only.
double round_one_decimal(double value);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_DECIMAL_ROUNDING_H_
