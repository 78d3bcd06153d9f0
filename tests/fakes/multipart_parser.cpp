/*
 * Reads a multipart/form-data body into its parts and gives up on the whole body at the first
 * break in the format, so a caller never gets a partial list. parse_multipart takes the boundary
 * from the content type, finds the first delimiter and then loops: the bytes after a delimiter
 * decide between closing and one more part, and a part's data ends where the next delimiter
 * begins. parse_header_value serves both the content type and each part's disposition, so case and
 * quoting follow the same rules in both. Nothing is kept between calls.
 */
#include "fakes/multipart_parser.hpp"

#include <algorithm>
#include <cctype>

namespace vantrel::fakes {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can have.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits "type; a=1; b="x;y"" into the lower-cased type and its parameters (names lower-cased,
// quoted values unquoted with their backslash escapes resolved). Nothing on a broken quote.
struct HeaderValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;
  // The keys were lower-cased when parsed, so `name` must be lower-case too. With a repeated
  // parameter the first one wins.
  std::optional<std::string> param(std::string_view name) const {
    for (const auto& [k, v] : params) {
      if (k == name) return v;
    }
    return std::nullopt;
  }
};

std::optional<HeaderValue> parse_header_value(std::string_view s) {
  HeaderValue out;
  // Without a ';' this is npos: substr then takes the whole string as the value and the loop is
  // skipped.
  size_t i = s.find(';');
  out.value = lower(trim(s.substr(0, i)));
  while (i != s.npos && i < s.size()) {
    ++i;  // past ';'
    const size_t eq = s.find('=', i);
    if (eq == s.npos) {
      // A trailing ';' with only blanks after it is accepted, while leftover text without '='
      // fails the whole header.
      if (trim(s.substr(i)).empty()) break;
      return std::nullopt;
    }
    std::string key = lower(trim(s.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
    std::string val;
    if (j < s.size() && s[j] == '"') {
      ++j;
      bool closed = false;
      for (; j < s.size(); ++j) {
        // A backslash makes the next character literal, so "a\"b" yields a"b and the escaped quote
        // does not end the value.
        if (s[j] == '\\' && j + 1 < s.size()) {
          val += s[++j];
        } else if (s[j] == '"') {
          closed = true;
          ++j;
          break;
        } else {
          val += s[j];
        }
      }
      if (!closed) return std::nullopt;
      while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
      if (j < s.size() && s[j] != ';') return std::nullopt;
      // i must rest on the next ';' or be npos, because the loop steps over that character when it
      // starts again.
      i = j < s.size() ? j : s.npos;
    } else {
      const size_t end = s.find(';', j);
      val = std::string(trim(s.substr(j, end == s.npos ? s.npos : end - j)));
      i = end;
    }
    out.params.emplace_back(std::move(key), std::move(val));
  }
  return out;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  auto v = parse_header_value(content_type);
  if (!v || v->value != "multipart/form-data") return std::nullopt;
  auto b = v->param("boundary");
  // The trailing-space check can only matter for a quoted boundary, since an unquoted value has
  // already been trimmed.
  if (!b || b->empty() || b->size() > 70 || b->back() == ' ') return std::nullopt;
  return b;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view content_type,
                                                     std::string_view body) {
  const auto boundary = multipart_boundary(content_type);
  if (!boundary) return std::nullopt;
  const std::string dash = "--" + *boundary;
  // The CRLF before the dashes belongs to the delimiter and not to the part, so data that itself
  // ends in CRLF keeps its own.
  const std::string delimiter = "\r\n" + dash;

  // The first delimiter may open the body; anything before it is preamble.
  size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    const size_t found = body.find(delimiter);
    if (found == body.npos) return std::nullopt;
    pos = found + delimiter.size();
  }

  std::vector<FormPart> parts;
  while (true) {
    // After a delimiter: "--" closes the body, otherwise optional padding and CRLF.
    if (body.substr(pos, 2) == "--") {
      const std::string_view rest = body.substr(pos + 2);
      if (!rest.empty() && rest.substr(0, 2) != "\r\n") return std::nullopt;
      return parts;
    }
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;

    // The search starts at the CRLF just read, so a part without header lines is seen as an empty
    // block. From pos it could run on to a blank line inside the data.
    const size_t header_end = body.find("\r\n\r\n", pos - 2);
    if (header_end == body.npos) return std::nullopt;
    FormPart part;
    std::optional<HeaderValue> disposition;
    // Header lines sit between the CRLF just read and the blank line.
    size_t line = pos;
    // header_end + 2 is just past the last header line's CRLF. With "A: b" at pos 10, header_end
    // is 14 and line moves from 10 to 16, which ends the loop.
    while (line < header_end + 2) {
      const size_t eol = body.find("\r\n", line);
      const std::string_view text = body.substr(line, eol - line);
      line = eol + 2;
      if (text.empty()) break;
      const size_t colon = text.find(':');
      if (colon == text.npos || colon == 0) return std::nullopt;
      std::string name = lower(trim(text.substr(0, colon)));
      std::string value(trim(text.substr(colon + 1)));
      // A disposition that fails to parse leaves this empty, and the part is then refused below.
      // If the header is repeated, the last one counts.
      if (name == "content-disposition") disposition = parse_header_value(value);
      if (name == "content-type") part.content_type = value;
      part.headers.emplace_back(std::move(name), std::move(value));
    }
    if (!disposition || disposition->value != "form-data") return std::nullopt;
    auto name = disposition->param("name");
    if (!name) return std::nullopt;
    part.name = *name;
    part.filename = disposition->param("filename");

    const size_t content = header_end + 4;
    // The header block's own CRLFs are already consumed, so an empty part still needs a full CRLF
    // and delimiter here; next then equals content and the data is empty.
    const size_t next = body.find(delimiter, content);
    if (next == body.npos) return std::nullopt;
    part.data = std::string(body.substr(content, next - content));
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
  }
}

}  // namespace vantrel::fakes
