#pragma once
// Pieces every page of the outputs shares: HTML escaping, local time stamps, the class colours
// and labels, and the file name rule of reports and cards.

#include <optional>
#include <string>
#include <string_view>

#include "shell/kinds.hpp"

namespace vantrel {

// "&", "<", ">", the double and the single quote as character references.
std::string html_escape(std::string_view text);

// A Unix time in local time through a strftime pattern.
std::string local_time(double unix_time, const char* pattern);

// The class colour of the overlay's palette; "#7d8290" for an unknown class.
std::string_view class_colour(std::optional<CharClass> cls);

// A target name made fit for a file name: every character that is not a letter or digit of any
// script becomes "_", cut to 40 characters, "_" stripped at both ends; "dovus" when empty.
std::string safe_file_part(std::string_view target);
// "%Y%m%d_%H%M%S_" of the start in local time, the safe target name, and `ext` (".html").
std::string output_file_name(double start, std::string_view target, std::string_view ext);

}  // namespace vantrel
