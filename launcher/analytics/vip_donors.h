// The current account (the TikTok account the live bot follows, from its
// settings file) and that account's VIP donor totals, read afresh from the
// bot's files on every call. Never fails: an unreadable file gives the empty
// account or empty totals.
//
// Pure reads of the disk; safe from any thread.
#ifndef LAUNCHER_ANALYTICS_VIP_DONORS_H_
#define LAUNCHER_ANALYTICS_VIP_DONORS_H_

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view BOT_SETTINGS_FILE = "tiktok_actions.json";
inline constexpr std::string_view VIP_DONORS_FILE = "vip_donors.json";

// Viewer name (as in the file) and whole coins, in the file's member order.
using VipTotals = std::vector<std::pair<std::string, std::int64_t>>;

// The "tiktok_username" of WORKDIR/tiktok_actions.json (a byte-order mark is
// skipped), trimmed and in lower case (ASCII letters); a whole number gives
// its digits. Empty when the file, the member or a text form is missing.
std::string _current_account(const std::filesystem::path& workdir);

// The totals that WORKDIR/vip_donors.json holds under "profiles" for the
// current account. The read is strict (a byte-order mark fails it), and a
// single value that is no whole number empties the whole result.
VipTotals _vip_totals(const std::filesystem::path& workdir);

// The same totals from the text of vip_donors.json, for `account`. Linear in
// the size of the text, however many donors an account has.
VipTotals vip_totals_from_text(std::string_view text, std::string_view account);

// A donor value as whole coins: null, false, 0, "", [] and {} give 0, true 1,
// a number its whole part toward zero, a text a whole decimal number (sign and
// surrounding blanks allowed). Nothing for any other value, or beyond 64 bits.
std::optional<std::int64_t> whole_coins(const Json& value);

}  // namespace launcher

#endif  // LAUNCHER_ANALYTICS_VIP_DONORS_H_
