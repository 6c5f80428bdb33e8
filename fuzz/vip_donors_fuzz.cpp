// The VIP file reader against the plain reading of the whole document: the
// same donors in the same order, or the same refusal. The first line of the
// input is the account.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/analytics/vip_donors.h"
#include "launcher/text/utf8.h"

using namespace launcher;

namespace {

VipTotals read_whole_document(std::string_view text, const std::string& account) {
  if (text.starts_with("\xEF\xBB\xBF") || !is_valid_utf8(text)) return {};
  const Json donors = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!donors.is_object()) return {};
  const auto profiles = donors.find("profiles");
  if (profiles == donors.end() || !profiles->is_object()) return {};
  const auto totals = profiles->find(account);
  if (totals == profiles->end() || !totals->is_object()) return {};
  VipTotals result;
  for (const auto& [name, coins] : totals->items()) {
    const std::optional<std::int64_t> whole = whole_coins(coins);
    if (!whole) return {};
    result.emplace_back(name, *whole);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const std::string account(input.substr(0, line_end));
  const std::string_view text = input.substr(line_end + 1);
  if (vip_totals_from_text(text, account) != read_whole_document(text, account)) std::abort();
  return 0;
}
