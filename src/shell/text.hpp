#pragma once
// Small text helpers. UTF-8 text is measured in characters (code points), never bytes: names are
// Turkish or Korean.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

size_t char_count(std::string_view text);
// The first `n` characters of `text` (all of it when shorter).
std::string first_chars(std::string_view text, size_t n);
// `text` without the ASCII white space at either end.
std::string trimmed(std::string_view text);

}  // namespace vantrel
