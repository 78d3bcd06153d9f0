#pragma once
// UTF-8 text measured in characters (code points), never bytes: names are Turkish or Korean.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

size_t char_count(std::string_view text);
// The first `n` characters of `text` (all of it when shorter).
std::string first_chars(std::string_view text, size_t n);

}  // namespace vantrel
