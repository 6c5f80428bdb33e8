#include "launcher/analytics/vip_donors.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <unordered_map>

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

// Reads the donors of one account straight from the parser's events,
// without building the document: a member of an object is found by a hash
// lookup, where the ordered document searches its keys one by one. It keeps
// the document's rules: of two members with the same key, the first gives
// the place and the last the value.
class DonorReader : public nlohmann::json_sax<Json> {
 public:
  explicit DonorReader(std::string_view account) : account_(account) {}

  // Empty unless the top level and "profiles" are objects, the account's
  // member is an object and each of its values is a whole number of coins.
  VipTotals totals() const {
    if (profiles_ != Found::object || account_member_ != Found::object) return {};
    VipTotals result;
    result.reserve(donors_.size());
    for (const auto& [name, coins] : donors_) {
      if (!coins) return {};
      result.emplace_back(name, *coins);
    }
    return result;
  }

  bool null() override { return scalar(Json(nullptr)); }
  bool boolean(bool value) override { return scalar(Json(value)); }
  bool number_integer(number_integer_t value) override { return scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return scalar(Json(value)); }
  bool string(string_t& value) override { return scalar(Json(std::move(value))); }
  bool binary(binary_t&) override { return scalar(Json(nullptr)); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    places_.back().key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  enum class Found { missing, object, other };
  // Where a value stands: in the top-level object, in "profiles", in the
  // account's member, inside one donor's value, or anywhere else.
  enum class Place { top, profiles, account, donor_value, elsewhere };
  struct Open {
    Place place;
    string_t key;  // the last key read in this object
  };

  // What a value that starts here is: its place, once it opens.
  Place place_of_new_value(bool is_object) {
    if (places_.empty()) return is_object ? Place::top : Place::elsewhere;
    Open& parent = places_.back();
    switch (parent.place) {
      case Place::top:
        if (parent.key != "profiles") return Place::elsewhere;
        profiles_ = is_object ? Found::object : Found::other;
        account_member_ = Found::missing;
        forget_donors();
        return is_object ? Place::profiles : Place::elsewhere;
      case Place::profiles:
        if (parent.key != account_) return Place::elsewhere;
        account_member_ = is_object ? Found::object : Found::other;
        forget_donors();
        return is_object ? Place::account : Place::elsewhere;
      case Place::account:
        // A list or object as a donor's value: 0 while it stays empty.
        set_donor(parent.key, 0);
        return Place::donor_value;
      case Place::donor_value:
        set_donor(places_[places_.size() - 2].key, std::nullopt);
        return Place::elsewhere;
      case Place::elsewhere:
        return Place::elsewhere;
    }
    return Place::elsewhere;
  }

  bool open(bool is_object) {
    places_.push_back({place_of_new_value(is_object), {}});
    return true;
  }

  bool close() {
    places_.pop_back();
    return true;
  }

  bool scalar(const Json& value) {
    if (places_.empty()) return true;
    Open& parent = places_.back();
    switch (parent.place) {
      case Place::top:
        if (parent.key == "profiles") {
          profiles_ = Found::other;
          account_member_ = Found::missing;
          forget_donors();
        }
        break;
      case Place::profiles:
        if (parent.key == account_) {
          account_member_ = Found::other;
          forget_donors();
        }
        break;
      case Place::account:
        set_donor(parent.key, whole_coins(value));
        break;
      case Place::donor_value:
        set_donor(places_[places_.size() - 2].key, std::nullopt);
        break;
      case Place::elsewhere:
        break;
    }
    return true;
  }

  void set_donor(const string_t& name, std::optional<std::int64_t> coins) {
    const auto [found, added] = donor_index_.try_emplace(name, donors_.size());
    if (added) {
      donors_.emplace_back(name, coins);
    } else {
      donors_[found->second].second = coins;
    }
  }

  void forget_donors() {
    donors_.clear();
    donor_index_.clear();
  }

  const std::string_view account_;
  std::vector<Open> places_;
  Found profiles_ = Found::missing;
  Found account_member_ = Found::missing;
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> donors_;
  std::unordered_map<std::string, std::size_t> donor_index_;
};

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
  if (!text) return {};
  return vip_totals_from_text(*text, account);
}

VipTotals vip_totals_from_text(std::string_view text, std::string_view account) {
  // Strict: a byte-order mark is no JSON, though the parser would skip it.
  if (text.starts_with(kByteOrderMark) || !is_valid_utf8(text)) return {};
  DonorReader reader(account);
  if (!Json::sax_parse(text.begin(), text.end(), &reader)) return {};
  return reader.totals();
}

}  // namespace launcher
