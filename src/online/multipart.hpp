#pragma once
// multipart/form-data bodies (RFC 7578) for the uploads: text fields first, then files, each in
// the order given.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

struct MultipartFile {
  std::string field;         // the form field's name
  std::string filename;      // the base name given to the receiver
  std::string content_type;  // the part's "Content-Type"
  std::string data;          // the file's bytes
};

struct MultipartForm {
  std::string body;
  std::string content_type;  // "multipart/form-data; boundary=..." for the request header
};

// "image/png", "text/html", ... from the file name's extension (any letter case);
// "application/octet-stream" when it is unknown.
std::string guess_content_type(std::string_view filename);

// The file at `path` as the part of field `field`: its base name, the type its extension names and
// its bytes; nothing when it cannot be read.
std::optional<MultipartFile> multipart_file(std::string field, const std::filesystem::path& path);

// The form with a fresh boundary of 32 random lower-case hex digits. A double quote, CR or LF in a
// field name or file name is sent percent-encoded, so no name can break out of its header.
MultipartForm multipart_form(const std::vector<std::pair<std::string, std::string>>& fields,
                             const std::vector<MultipartFile>& files);

}  // namespace vantrel
