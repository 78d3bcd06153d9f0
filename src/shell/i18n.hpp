#pragma once
// The text table (Turkish and English), the process-wide language, class display names and the
// two number formats every view uses.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/kinds.hpp"

namespace vantrel {

using TextArg = std::pair<std::string_view, std::string>;

// The active language's text for `key` with {name} placeholders filled in; an unknown key gives
// the key itself. Unused arguments are ignored, placeholders without an argument stay as written.
std::string t(std::string_view key, std::initializer_list<TextArg> args = {});
// The same with values gathered at run time (a finding's placeholders).
std::string t_with(std::string_view key, const std::vector<TextArg>& args);
bool has_text(std::string_view key);
// Every key of the table, in table order.
const std::vector<std::string_view>& text_keys();

// Display name of a class (the Gladiator is "Gladyatör" in Turkish); empty for an unknown class.
std::string class_name(std::optional<CharClass> cls);

// The ordered language table: ("tr", "Türkçe"), ("en", "English").
const std::vector<std::pair<std::string_view, std::string_view>>& languages();
std::string lang();
// Unknown codes are ignored.
void set_lang(std::string_view code);

// An amount: "12.35M", "1.23G", "45.7K" from 10,000 up, below it whole with the language's
// thousands separator.
std::string fmt_num(double n);
std::string fmt_time(double seconds);

// A percentage the way the active language writes it: the sign before the number in Turkish
// ("%23"), after it in English ("23%"). `value` is already times 100; `decimals` digits after
// "." (the one decimal point of both languages, as in the K/M/G amounts), halves to even.
std::string fmt_pct(double value, int decimals = 0);
// The sign placed on a number written by the caller (padded columns keep their padding).
std::string with_pct(std::string_view number);

}  // namespace vantrel
