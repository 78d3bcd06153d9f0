/*
 * Posts a form with two fields and two files through http_post to a local HTTPS fake, then
 * compares the parts the fake parsed with what was put in. This covers the path from builder to
 * wire, including non-ASCII text and binary bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "fakes/https_server.hpp"
#include "online/http.hpp"
#include "online/multipart.hpp"

namespace vantrel {
namespace {

using fakes::FakeReply;

// Bytes that trip naive readers: CRLF, a dash run that looks like a delimiter, NUL, high bytes.
const std::string PNG_BYTES("\x89PNG\r\n\x1a\n\0\0\r\n--\r\n--x\xff", 21);

TEST(MultipartTest, AnUploadReachesTheServiceAsAStandardReaderSeesIt) {
  fakes::FakeHttpsServer fake;
  // The client must trust the fake's own certificate before the request, or the TLS handshake
  // would fail.
  set_ca_bundle(fake.ca_file().string());
  fake.route("POST", "/api/v1/reports", FakeReply{200, R"({"url":"https://x/r/1"})"});

  const MultipartForm form =
      multipart_form({{"title", "Kral Hydra · 05.03.2026 21:07"}, {"product", "vantrel"}},
                     {{"file", "rapor.html", "text/html", "<html>ş</html>"},
                      {"photo", "kart.png", "image/png", PNG_BYTES}});
  const HttpResponse r =
      http_post(fake.url("/api/v1/reports"), form.body, form.content_type, "Vantrel/1.0");
  // Set back before the first ASSERT, because a failed ASSERT leaves the test at once and later
  // tests would inherit the fake's bundle.
  set_ca_bundle("");
  ASSERT_EQ(r.status, 200);

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Content-Type"), form.content_type);
  ASSERT_TRUE(reqs[0].parts.has_value());
  const auto& parts = *reqs[0].parts;
  // Fields come first, then files, each in the order given.
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "title");
  EXPECT_EQ(parts[0].data, "Kral Hydra · 05.03.2026 21:07");
  // An absent filename is what tells a plain field from a file.
  EXPECT_FALSE(parts[0].filename.has_value());
  EXPECT_FALSE(parts[0].content_type.has_value());
  EXPECT_EQ(parts[1].name, "product");
  EXPECT_EQ(parts[1].data, "vantrel");
  EXPECT_EQ(parts[2].name, "file");
  EXPECT_EQ(parts[2].filename, "rapor.html");
  EXPECT_EQ(parts[2].content_type, "text/html");
  EXPECT_EQ(parts[2].data, "<html>ş</html>");
  EXPECT_EQ(parts[3].name, "photo");
  EXPECT_EQ(parts[3].filename, "kart.png");
  EXPECT_EQ(parts[3].content_type, "image/png");
  EXPECT_TRUE(parts[3].data == PNG_BYTES);
}

}  // namespace
}  // namespace vantrel
