/*
 * Small text helpers for output pages and files: escaping, time stamps, class colours and file
 * names. output_file_name joins the other pieces, and none of them keeps any state.
 */
#include "outputs/html.hpp"

#include <array>
#include <cmath>
#include <ctime>
#include <utility>

#include "protocol/game.hpp"
#include "shell/i18n.hpp"

namespace vantrel {

namespace {

// The next code point of UTF-8 text and its length; an invalid byte reads as U+FFFD of length 1.
std::pair<char32_t, size_t> next_code_point(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // The lead byte's top bits give the length: 0xC3 >> 5 is 6, so two bytes. C3 A9 then yields 3 <<
  // 6 | 0x29 = 0xE9.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    // Length 1 makes the caller go on at the very next byte, so a valid character after a broken
    // one is not swallowed.
    if ((c >> 6) != 2) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, len};
}

}  // namespace

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string local_time(double unix_time, const char* pattern) {
  // floor also rounds down before 1970: -0.5 becomes -1, where a plain cast would give 0.
  std::time_t t = static_cast<std::time_t>(std::floor(unix_time));
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  return std::string(buf, n);
}

std::string_view class_colour(std::optional<CharClass> cls) {
  return cls ? class_info(*cls).color : "#7d8290";
}

std::string safe_file_part(std::string_view target) {
  std::string out;
  size_t chars = 0;
  // The limit counts code points, not bytes, so no character is cut in half.
  for (size_t i = 0; i < target.size() && chars < 40; ++chars) {
    auto [cp, len] = next_code_point(target, i);
    if (is_letter_or_number(cp))
      out.append(target.substr(i, len));
    else
      out.push_back('_');
    i += len;
  }
  size_t a = out.find_first_not_of('_');
  if (a == std::string::npos) return "dovus";
  size_t b = out.find_last_not_of('_');
  return out.substr(a, b - a + 1);
}

std::string output_file_name(double start, std::string_view target, std::string_view ext) {
  return local_time(start, "%Y%m%d_%H%M%S_") + safe_file_part(target) + std::string(ext);
}

}  // namespace vantrel
