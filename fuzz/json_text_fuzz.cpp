// The JSON text writer: whatever nlohmann parses is written as pure ASCII and
// reads back to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/text/json_text.h"

using namespace launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  const std::string written = to_json_text(value);
  for (const char c : written) {
    if (c < 0x20 || c > 0x7E) std::abort();
  }
  if (Json::parse(written) != value) std::abort();
  // Request bodies read with the nesting limit give the same value, or a refusal.
  try {
    if (parse_request_json(text) != value) std::abort();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
