/*
 * Builds upload bodies in memory. multipart_file reads a file whole and labels it with
 * guess_content_type; multipart_form then draws a boundary, checks it against the content and
 * joins the parts into one string, returned together with the header value that names the same
 * boundary. The two must be sent together, since a receiver splits the body by that boundary.
 * Nothing is shared between calls.
 */
#include "online/multipart.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>

#include "platform/crypto.hpp"

namespace vantrel {
namespace {

std::string random_boundary() {
  uint8_t bytes[16];
  if (!random_bytes(bytes)) {
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<unsigned char>(rd());
  }
  // Two digits per byte, high half first: 0xA7 gives "a7", so 16 bytes give 32 digits.
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

// The percent sign itself passes unchanged: a"b% becomes "a%22b%".
std::string quote_param(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string guess_content_type(std::string_view filename) {
  static constexpr std::pair<std::string_view, std::string_view> TYPES[] = {
      {".png", "image/png"},         {".html", "text/html"},      {".htm", "text/html"},
      {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},     {".gif", "image/gif"},
      {".webp", "image/webp"},       {".svg", "image/svg+xml"},   {".txt", "text/plain"},
      {".json", "application/json"}, {".pdf", "application/pdf"}, {".wav", "audio/x-wav"},
  };
  const size_t dot = filename.rfind('.');
  // A dot before a later slash belongs to a folder: "v1.2/notes" has no extension, while
  // "Shot.PNG" is matched as ".png".
  if (dot != filename.npos && filename.find('/', dot) == filename.npos) {
    std::string ext(filename.substr(dot));
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& [e, type] : TYPES) {
      if (ext == e) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<MultipartFile> multipart_file(std::string field, const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a missing path as false rather than throwing; folders end here
  // too.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // Stream buffer iterators take every byte as it is, white space included.
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  std::string name = path.filename().string();
  std::string type = guess_content_type(name);
  return MultipartFile{std::move(field), std::move(name), std::move(type), std::move(data)};
}

MultipartForm multipart_form(const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<MultipartFile>& files) {
  std::string boundary;
  // 128 random bits practically never occur in the content; checking makes it certain.
  auto occurs = [&](std::string_view b) {
    return std::any_of(fields.begin(), fields.end(),
                       [&](const auto& f) { return f.second.find(b) != std::string::npos; }) ||
           std::any_of(files.begin(), files.end(),
                       [&](const auto& f) { return f.data.find(b) != std::string::npos; });
  };
  do {
    boundary = random_boundary();
  } while (occurs(boundary));

  std::string body;
  for (const auto& [name, value] : fields) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=" + quote_param(name) + "\r\n\r\n";
    body += value;
    // This line break belongs to the delimiter that follows, so the value arrives without it.
    body += "\r\n";
  }
  for (const auto& f : files) {
    body += "--" + boundary + "\r\n";
    body += "Content-Disposition: form-data; name=" + quote_param(f.field) +
            "; filename=" + quote_param(f.filename) + "\r\n";
    body += "Content-Type: " + f.content_type + "\r\n\r\n";
    body += f.data;
    body += "\r\n";
  }
  // The two extra dashes mark the end; a form with no parts consists of this line alone.
  body += "--" + boundary + "--\r\n";
  return {std::move(body), "multipart/form-data; boundary=" + boundary};
}

}  // namespace vantrel
