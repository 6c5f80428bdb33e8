// The form-query decoder of the profile route: any target gives a name that
// is valid UTF-8, and decoding never reads past the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/http/form_query.h"
#include "launcher/text/utf8.h"

using namespace launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(query_name(target))) std::abort();
  for (const auto& [key, value] : decode_form_query(target_query(target))) {
    if (value.empty() || !is_valid_utf8(key) || !is_valid_utf8(value)) std::abort();
  }
  const std::string component = decode_form_component(target);
  if (!is_valid_utf8(component)) std::abort();
  return 0;
}
