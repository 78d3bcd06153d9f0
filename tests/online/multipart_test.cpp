/*
 * Checks that forms built by multipart_form and multipart_file carry field values and file bytes
 * in a layout a standard reader accepts. The layout test compares the whole body literally, while
 * the escaping test reads it back through parse_multipart, which the last test checks against
 * handwritten forms. Since the boundary differs from form to form, the tests that need it take it
 * from the content type with boundary_of and build or count from that.
 */
#include "online/multipart.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "fakes/multipart_parser.hpp"
#include "online/http.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::parse_multipart;

// The prefix check does not stop the test, so the substr still runs after a mismatch: a content
// type shorter than the 30-character prefix throws std::out_of_range, and a longer one yields a
// wrong boundary.
std::string boundary_of(const std::string& content_type) {
  const std::string prefix = "multipart/form-data; boundary=";
  EXPECT_EQ(content_type.rfind(prefix, 0), 0u) << content_type;
  return content_type.substr(prefix.size());
}

// Bytes that trip naive readers: CRLF, a dash run that looks like a delimiter, NUL, high bytes.
const std::string PNG_BYTES("\x89PNG\r\n\x1a\n\0\0\r\n--\r\n--x\xff", 21);

TEST(MultipartTest, TheFormHasTheExactLayout) {
  const MultipartForm form =
      multipart_form({{"chat_id", "42"}}, {{"photo", "kart.png", "image/png", "PNG"}});
  const std::string b = boundary_of(form.content_type);
  // regex_match must cover the whole string, so quotes around the boundary or a parameter after it
  // would fail here too.
  EXPECT_TRUE(std::regex_match(b, std::regex("[0-9a-f]{32}"))) << b;
  // The CRLF after each value belongs to the delimiter that follows, not to the data. The plain
  // field has no Content-Type line; the file part does.
  EXPECT_EQ(form.body,
            "--" + b +
                "\r\n"
                "Content-Disposition: form-data; name=\"chat_id\"\r\n"
                "\r\n"
                "42\r\n"
                "--" +
                b +
                "\r\n"
                "Content-Disposition: form-data; name=\"photo\"; filename=\"kart.png\"\r\n"
                "Content-Type: image/png\r\n"
                "\r\n"
                "PNG\r\n"
                "--" +
                b + "--\r\n");
}

TEST(MultipartTest, EachFormHasItsOwnBoundaryFoundNowhereInTheContent) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const MultipartForm form = multipart_form({{"payload_json", "{\"content\":\"--\"}"}},
                                              {{"file", "k.png", "image/png", PNG_BYTES}});
    const std::string b = boundary_of(form.content_type);
    EXPECT_TRUE(seen.insert(b).second);
    EXPECT_EQ(PNG_BYTES.find(b), std::string::npos);
    // Exactly the three delimiter lines carry it.
    size_t count = 0;
    // Two parts give two opening delimiters plus the closing one, hence three. A fourth match
    // would mean that the content holds the boundary, and a reader would cut the part there.
    for (size_t p = form.body.find(b); p != std::string::npos; p = form.body.find(b, p + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 3u);
  }
}

TEST(MultipartTest, NamesCannotBreakOutOfTheirHeader) {
  const MultipartForm form =
      multipart_form({{"a\"b", "v"}}, {{"file", "x\"; name=\"evil\r\n.png", "image/png", "d"}});
  // Reading the form back shows what a receiver would see. A raw quote would end the filename
  // early and a raw CRLF would start a new header line, so they must arrive as %22 and %0D%0A; the
  // semicolon and space are harmless inside the quotes and stay.
  const auto parts = parse_multipart(form.content_type, form.body);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "a%22b");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].filename, "x%22; name=%22evil%0D%0A.png");
}

TEST(MultipartTest, FilesTakeTheirBaseNameAndTheTypeOfTheirExtension) {
  const auto dir = test::make_temp_dir("multipart");
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {{"kart_2026.png", "image/png"},
                        {"KART.PNG", "image/png"},
                        {"rapor.html", "text/html"},
                        {"rapor.htm", "text/html"},
                        {"notes.txt", "text/plain"},
                        {"dump.bin", "application/octet-stream"},
                        {"noextension", "application/octet-stream"}};
  for (const auto& c : cases) {
    { std::ofstream(dir / c.name, std::ios::binary) << PNG_BYTES; }
    // The stream above is a temporary that closes at the end of its statement, so the bytes are on
    // disk before they are read here.
    const auto f = multipart_file("photo", dir / c.name);
    ASSERT_TRUE(f.has_value()) << c.name;
    EXPECT_EQ(f->field, "photo");
    EXPECT_EQ(f->filename, c.name);
    // KART.PNG gets image/png as well, so the extension is matched without regard to case; unknown
    // or absent extensions fall back to application/octet-stream.
    EXPECT_EQ(f->content_type, c.type) << c.name;
    // Compared inside EXPECT_TRUE so that a failure prints the file's name and not the raw binary
    // bytes.
    EXPECT_TRUE(f->data == PNG_BYTES) << c.name;
  }
  // A file that cannot be read gives no value instead of an empty part. The directory is its own
  // case because Linux lets one be opened for reading, and only the read fails.
  EXPECT_FALSE(multipart_file("photo", dir / "missing.png").has_value());
  EXPECT_FALSE(multipart_file("photo", dir).has_value());
  std::filesystem::remove_all(dir);
}

// The reader itself, on forms written by hand from the standard, so a fault in it cannot hide one
// in the builder.
TEST(MultipartParserTest, ReadsTheStandardFormAndRejectsBrokenOnes) {
  // One form gathers the liberties a reader must accept: a preamble and epilogue, spaces after a
  // delimiter, a lower-case header name, an unquoted name, an escaped quote and an empty body.
  const std::string ok =
      "preamble to ignore\r\n"
      "--AaB03x  \r\n"
      "content-disposition: form-data; name=\"field1\"\r\n"
      "Content-Type: text/plain;charset=UTF-8\r\n"
      "\r\n"
      "Joe owes =E2=82=AC100.\r\n"
      "--AaB03x\r\n"
      "Content-Disposition: form-data; name=pics; filename=\"a\\\"b.txt\"\r\n"
      "\r\n"
      "\r\n"
      "--AaB03x--\r\n"
      "epilogue";
  const auto parts = parse_multipart("multipart/form-data; boundary=\"AaB03x\"", ok);
  ASSERT_TRUE(parts.has_value());
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "field1");
  EXPECT_EQ((*parts)[0].content_type, "text/plain;charset=UTF-8");
  // No transfer encoding is declared, so the =E2=82=AC sequence stays as written.
  EXPECT_EQ((*parts)[0].data, "Joe owes =E2=82=AC100.");
  EXPECT_EQ((*parts)[1].name, "pics");
  EXPECT_EQ((*parts)[1].filename, "a\"b.txt");
  EXPECT_EQ((*parts)[1].data, "");

  // Complete except for its closing delimiter. The last two cases append that, which leaves the
  // content type as their only fault.
  const std::string part = "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nv\r\n";
  const struct {
    const char* what;
    std::string type, body;
  } broken[] = {
      {"no closing delimiter", "multipart/form-data; boundary=b", part},
      {"no name", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data\r\n\r\nv\r\n--b--\r\n"},
      {"not form-data", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: attachment; name=\"x\"\r\n\r\nv\r\n--b--\r\n"},
      {"a header line without colon", "multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"x\"\r\nbroken\r\n\r\nv\r\n--b--\r\n"},
      {"bare line feeds", "multipart/form-data; boundary=b",
       "--b\nContent-Disposition: form-data; name=\"x\"\n\nv\n--b--\n"},
      {"another type", "multipart/mixed; boundary=b", part + "--b--\r\n"},
      {"no boundary", "multipart/form-data", part + "--b--\r\n"},
  };
  for (const auto& c : broken) {
    EXPECT_FALSE(parse_multipart(c.type, c.body).has_value()) << c.what;
  }
}

}  // namespace
}  // namespace vantrel
