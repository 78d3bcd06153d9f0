/*
 * Turns text keys, amounts, percentages and durations into display strings, in Turkish or English.
 * The choice of language is one atomic index shared by the whole process: set_lang stores it, and
 * the functions that depend on it read it when called, so strings already handed out keep their
 * old language. A key passes through find_text and chosen_text to a template, and fill then
 * inserts the arguments if there are any. The lookup index, the key list and the language table
 * are function-local statics, built on first use and unchanged afterwards.
 */
#include "shell/i18n.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <span>
#include <unordered_map>

#include "shell/i18n_table.hpp"

namespace vantrel {
namespace {

using i18n_detail::TextEntry;

// Index into the language table; read by every thread, written by the interface thread.
std::atomic<int> g_lang{0};

// Null for an unknown key. The index holds views and pointers into the text table instead of
// copies, so the table's entries must stay in place for as long as the program runs.
const TextEntry* find_text(std::string_view key) {
  // Built once on first use (thread-safe static init); lookups afterwards never lock.
  static const auto index = [] {
    std::unordered_map<std::string_view, const TextEntry*> m;
    for (const TextEntry& e : i18n_detail::text_table()) m.emplace(e.key, &e);
    return m;
  }();
  auto it = index.find(key);
  return it == index.end() ? nullptr : it->second;
}

// The 1 is the position of "en" in languages(), so reordering that table breaks this test. Relaxed
// order is enough because the index guards no other data.
bool english() { return g_lang.load(std::memory_order_relaxed) == 1; }

// One left-to-right pass, so a value that itself contains "{x}" is never expanded again.
std::string fill(std::string_view text, std::span<const TextArg> args) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) break;
    std::size_t close = text.find('}', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text, pos, open - pos);
    std::string_view name = text.substr(open + 1, close - open - 1);
    auto arg =
        std::find_if(args.begin(), args.end(), [&](const TextArg& a) { return a.first == name; });
    // Without a matching argument only the "{" is copied and the scan resumes right behind it. In
    // "{a{x}" the first name read is "a{x", which matches nothing; the second attempt then finds
    // "{x}".
    if (arg == args.end()) {
      out.push_back('{');
      pos = open + 1;
    } else {
      out.append(arg->second);
      pos = close + 1;
    }
  }
  // Copies what follows the last placeholder, or everything left when a "{" has no closing brace.
  out.append(text, pos, std::string_view::npos);
  return out;
}

std::string group_thousands(const std::string& digits, char sep) {
  std::size_t start = digits[0] == '-' ? 1 : 0;
  if (!std::all_of(digits.begin() + start, digits.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return digits;  // "nan", "-inf"
  std::string out(digits, 0, start);
  std::size_t n = digits.size() - start;
  for (std::size_t i = 0; i < n; ++i) {
    // The separator goes before a digit when the digits still to come, this one included, are a
    // multiple of three: "1234567" is split at i = 1 and i = 4 into 1, 234 and 567.
    if (i > 0 && (n - i) % 3 == 0) out.push_back(sep);
    out.push_back(digits[start + i]);
  }
  return out;
}

}  // namespace

namespace {

// Falls back from the active language to English, then to the key itself. The result may therefore
// view the caller's key and must not outlive it.
std::string_view chosen_text(std::string_view key) {
  std::string_view text = key;
  if (const TextEntry* e = find_text(key)) {
    std::string_view chosen = english() ? e->en : e->tr;
    if (chosen.empty()) chosen = e->en;
    if (!chosen.empty()) text = chosen;
  }
  return text;
}

}  // namespace

std::string t(std::string_view key, std::initializer_list<TextArg> args) {
  std::string_view text = chosen_text(key);
  if (args.size() == 0) return std::string(text);
  return fill(text, std::span<const TextArg>(args.begin(), args.size()));
}

std::string t_with(std::string_view key, const std::vector<TextArg>& args) {
  std::string_view text = chosen_text(key);
  if (args.empty()) return std::string(text);
  return fill(text, args);
}

bool has_text(std::string_view key) { return find_text(key) != nullptr; }

const std::vector<std::string_view>& text_keys() {
  static const auto keys = [] {
    std::vector<std::string_view> v;
    for (const TextEntry& e : i18n_detail::text_table()) v.push_back(e.key);
    return v;
  }();
  return keys;
}

std::string class_name(std::optional<CharClass> cls) {
  if (!cls) return {};
  const ClassInfo& c = class_info(*cls);
  return std::string(english() ? c.en : c.tr);
}

const std::vector<std::pair<std::string_view, std::string_view>>& languages() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table{{"tr", "Türkçe"},
                                                                                {"en", "English"}};
  return table;
}

std::string lang() { return std::string(languages()[g_lang.load()].first); }

void set_lang(std::string_view code) {
  const auto& table = languages();
  for (std::size_t i = 0; i < table.size(); ++i) {
    // Positions in the table are the only values stored, so lang() can index it without a range
    // check.
    if (table[i].first == code) g_lang.store(static_cast<int>(i));
  }
}

std::string fmt_num(double n) {
  // Negative amounts and NaN fail all three comparisons and go on to the whole-number form below.
  if (n >= 1e9) return fmt::format("{:.2f}G", n / 1e9);
  if (n >= 1e6) return fmt::format("{:.2f}M", n / 1e6);
  if (n >= 1e4) return fmt::format("{:.1f}K", n / 1e3);
  double whole = std::nearbyint(n);
  if (whole == 0) whole = 0;  // -0.4 rounds to -0, which must print as "0"
  return group_thousands(fmt::format("{:.0f}", whole), english() ? ',' : '.');
}

std::string with_pct(std::string_view number) {
  const bool en = english();  // read once: the language may switch meanwhile
  std::string out;
  out.reserve(number.size() + 1);
  if (!en) out.push_back('%');
  out.append(number);
  if (en) out.push_back('%');
  return out;
}

std::string fmt_pct(double value, int decimals) {
  // The clamp keeps `unit` between 1 and 1,000,000 and the precision given to fmt from being
  // negative, which fmt rejects.
  decimals = std::clamp(decimals, 0, 6);
  // Explicit rounding, so a half goes to the even neighbour in the printed digits too.
  const double unit = std::pow(10.0, decimals);
  double v = std::nearbyint(value * unit) / unit;
  if (v == 0) v = 0;  // no "-0"
  return with_pct(fmt::format("{:.{}f}", v, decimals));
}

std::string fmt_time(double seconds) {
  // NaN and negatives count as 0; the upper bound only keeps the integer conversion defined.
  double s = seconds > 0 ? std::floor(std::min(seconds, 9.0e18)) : 0.0;
  auto total = static_cast<long long>(s);
  // 3725 seconds give h = 1, m = 62 % 60 = 2 and sec = 5, printed "1:02:05"; 65 seconds print
  // "1:05", with the minutes unpadded.
  long long h = total / 3600, m = total / 60 % 60, sec = total % 60;
  if (h > 0) return fmt::format("{}:{:02}:{:02}", h, m, sec);
  return fmt::format("{}:{:02}", total / 60, sec);
}

}  // namespace vantrel
