#pragma once
// JSON text for the maker's web service: compact, UTF-8 with every non-ASCII character written as
// a \u escape, keys in insertion order.

#include <string>

#include "shell/json_fwd.hpp"

namespace vantrel {

// Invalid UTF-8 inside a text becomes U+FFFD instead of an exception.
std::string dump_json_ascii(const Json& value);

}  // namespace vantrel
