#include "launcher/analytics/vip_donors.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>

#include "launcher/text/utf8.h"

namespace launcher {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

// Parses UTF-8 JSON text; discarded when it is no valid UTF-8 or no JSON.
Json parse(std::string_view text) {
  if (!is_valid_utf8(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, /*allow_exceptions=*/false);
}

std::optional<std::int64_t> whole_number_text(std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int64_t> whole_coins(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return 0;
    case Json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto whole = value.get<std::uint64_t>();
      if (whole > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<std::int64_t>(whole);
    }
    case Json::value_t::number_float: {
      const double whole = std::trunc(value.get<double>());
      // 2^63 is exact in a double; every whole double below it fits.
      if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0)) return std::nullopt;
      return static_cast<std::int64_t>(whole);
    }
    case Json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      if (text.empty()) return 0;
      return whole_number_text(text);
    }
    case Json::value_t::array:
    case Json::value_t::object:
      if (value.empty()) return 0;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::string _current_account(const std::filesystem::path& workdir) {
  const std::optional<std::string> text = read_file(workdir / BOT_SETTINGS_FILE);
  if (!text) return "";
  std::string_view body = *text;
  if (body.starts_with(kByteOrderMark)) body.remove_prefix(kByteOrderMark.size());
  const Json settings = parse(body);
  if (!settings.is_object()) return "";
  const auto member = settings.find("tiktok_username");
  if (member == settings.end()) return "";

  std::string account;
  if (member->is_string()) {
    account = member->get<std::string>();
  } else if (member->is_number_integer()) {
    account = member->dump();
  }
  std::string lower(trim_white_space(account));
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

VipTotals _vip_totals(const std::filesystem::path& workdir) {
  const std::string account = _current_account(workdir);
  const std::optional<std::string> text = read_file(workdir / VIP_DONORS_FILE);
  // Strict: a byte-order mark is no JSON, though the parser would skip it.
  if (!text || std::string_view(*text).starts_with(kByteOrderMark)) return {};
  const Json donors = parse(*text);
  if (!donors.is_object()) return {};

  const auto profiles = donors.find("profiles");
  if (profiles == donors.end()) return {};
  if (!profiles->is_object()) return {};
  const auto totals = profiles->find(account);
  if (totals == profiles->end() || !totals->is_object()) return {};

  VipTotals result;
  result.reserve(totals->size());
  for (const auto& [name, coins] : totals->items()) {
    const std::optional<std::int64_t> whole = whole_coins(coins);
    if (!whole) return {};
    result.emplace_back(name, *whole);
  }
  return result;
}

}  // namespace launcher
