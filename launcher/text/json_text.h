// The one JSON text form of every JSON body the panel sends: one line, ", "
// between members and ": " after keys, member order kept, pure ASCII (\u
// escapes in lower case, surrogate pairs above U+FFFF), whole numbers in plain
// decimal and doubles in their shortest round-trip form, keeping ".0"; and
// the reading of JSON request bodies, with a limit on their nesting.
// Pure functions; safe from any thread.
#ifndef LAUNCHER_TEXT_JSON_TEXT_H_
#define LAUNCHER_TEXT_JSON_TEXT_H_

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace launcher {

using Json = nlohmann::ordered_json;

// The deepest nesting of arrays and objects that a request body may hold.
inline constexpr std::size_t kMaxJsonDepth = 256;

// Parses a request body. Throws std::invalid_argument naming the limit for
// arrays and objects nested deeper than kMaxJsonDepth, and nlohmann's
// parse_error for text that is no JSON.
Json parse_request_json(std::string_view text);

// Throws std::domain_error for a value that has no JSON form (NaN, infinity).
// Never recurses, whatever the depth of the value.
std::string to_json_text(const Json& value);

// The shortest decimal that reads back to `value`: fixed notation for
// exponents from -4 to 15 ("240.0", "0.0001"), scientific outside
// ("1e-07", "1e+16").
std::string format_double(double value);

}  // namespace launcher

#endif  // LAUNCHER_TEXT_JSON_TEXT_H_
