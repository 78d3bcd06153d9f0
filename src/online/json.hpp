#pragma once
// JSON text for the maker's web service: compact, UTF-8 with every non-ASCII character written as
// a \u escape, keys in insertion order.

#include <nlohmann/json.hpp>
#include <string>

namespace vantrel {

// Invalid UTF-8 inside a text becomes U+FFFD instead of an exception.
std::string dump_json_ascii(const nlohmann::ordered_json& value);

}  // namespace vantrel
