// The settings store of the Windows build with the system's protector: what reaches the file.

#include <gtest/gtest.h>

#include <fstream>

#include "platform/platform.hpp"
#include "platform/windows/credentials.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

// The first store reads clear values and its save rewrites them. The file is then read raw, and a
// second store must give the same values back, so writing and reading are checked apart.
TEST(WindowsSettings, CredentialsAreStoredThroughDpapiAndPlainValuesStillRead) {
  const auto dir = test::make_temp_dir("ayar");
  const auto path = dir / "ayarlar.json";
  // A file of an older version: credentials in the clear.
  std::ofstream(path, std::ios::binary)
      << R"({"account": {"token": "tok-123"}, "obs": {"password": "hunter2"}, "lang": "en"})";
  {
    // The inner scope ends this store before the raw read and before a second store opens the same
    // path.
    Settings s(path, make_credential_protector());
    EXPECT_EQ(s.section("account").value("token", "?"), "tok-123");
    EXPECT_EQ(s.section("obs").value("password", "?"), "hunter2");
    ASSERT_TRUE(s.save());
  }
  const std::string text = test::slurp(path);
  EXPECT_EQ(text.find("tok-123"), std::string::npos) << text;
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  const Json disk = Json::parse(text);
  // The prefix shows that the token was really converted, not just dropped: a missing value would
  // also pass the two searches above.
  const std::string stored = disk["account"]["token"].get<std::string>();
  EXPECT_TRUE(stored.starts_with(DpapiCredentialProtector::PREFIX)) << stored;
  EXPECT_EQ(disk["lang"], "en");

  Settings again(path, make_credential_protector());
  EXPECT_EQ(again.section("account").value("token", "?"), "tok-123");
  EXPECT_EQ(again.section("obs").value("password", "?"), "hunter2");
  // With an error code, a failed removal does not throw and so cannot fail the test.
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace vantrel
