/*
 * Measures and cuts UTF-8 text by looking for bytes that begin a character, without checking that
 * the text is valid.
 */
#include "shell/text.hpp"

namespace vantrel {
namespace {

bool starts_char(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += starts_char(c);
  return n;
}

std::string first_chars(std::string_view text, size_t n) {
  size_t seen = 0;
  // The cut falls just before character n + 1, so none is split: "şa" with n = 1 ends at byte 2.
  for (size_t i = 0; i < text.size(); ++i)
    if (starts_char(text[i]) && seen++ == n) return std::string(text.substr(0, i));
  return std::string(text);
}

std::string trimmed(std::string_view text) {
  const char* space = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(space) - first + 1));
}

}  // namespace vantrel
