// The survival properties transform: any base text (valid UTF-8) gives lines
// that all end with the separator and hold the three forced values once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "launcher/supervise/survie_folder.h"
#include "launcher/text/utf8.h"

using namespace launcher;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view base(reinterpret_cast<const char*>(data), size);
  if (!is_valid_utf8(base)) return 0;
  for (const std::string_view separator : {std::string_view("\n"), std::string_view("\r\n")}) {
    const std::string text = survie_properties(base, separator);
    if (!text.empty() && !text.ends_with(separator)) std::abort();
    if (!is_valid_utf8(text)) std::abort();
    // The result is stable: deriving it again changes nothing.
    if (separator == "\n" && survie_properties(text, separator) != text) std::abort();
  }
  return 0;
}
