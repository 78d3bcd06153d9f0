#pragma once
// A reader of multipart/form-data bodies written from RFC 2046 and RFC 7578 alone, so tests check
// what the program sends against the standard rather than against its own builder.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::fakes {

struct FormPart {
  std::string name;                         // the Content-Disposition "name"
  std::optional<std::string> filename;      // its "filename", when given
  std::optional<std::string> content_type;  // the part's Content-Type header, when given
  std::vector<std::pair<std::string, std::string>> headers;  // every header line of the part
  std::string data;
};

// The "boundary" parameter of a "multipart/form-data" content type; nothing for another type or a
// boundary that RFC 2046 does not allow (empty, over 70 characters, ending in a space).
std::optional<std::string> multipart_boundary(std::string_view content_type);

// The parts of `body`; nothing when it breaks the format: no delimiter, a part without its header
// block, a header line without a colon, a disposition that is not form-data or has no name, or no
// closing delimiter. A preamble and an epilogue are ignored, as the standard says.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                     std::string_view body);

}  // namespace vantrel::fakes
