/*
 * Checks how the settings document is loaded, repaired, read, changed and saved, and how
 * credentials are kept out of the file in plain form. Most tests put exact bytes at a path, build
 * a Settings over it, change the document through change() or a section handle, call save() and
 * then compare the bytes or the parsed file. Building a second Settings over the same path shows
 * what a later run would read. Log lines are gathered through the callback given to the
 * constructor, so their number and wording can be checked too. The last test runs a writer, two
 * readers and a saver against one Settings to show that a change is seen whole or not at all.
 */
#include "shell/settings.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/credentials.hpp"
#ifndef _WIN32
#include "platform/linux/credentials.hpp"
#endif
#include "shell/json.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;

using vantrel::test::slurp;

// GoogleTest builds a new fixture for each test, so the folder and the state of fake_ do not carry
// over. Tests hand fake_ itself to Settings, which is why switching its availability later affects
// a Settings that already exists.
class SettingsTest : public ::testing::Test {
 protected:
  // Only the folder is made here. The file at path_ does not exist until a test writes it or a
  // save creates it.
  void SetUp() override {
    dir_ = vantrel::test::make_temp_dir("settings");
    path_ = dir_ / "ayarlar.json";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary mode keeps the bytes exactly as given on every platform. The temporary stream is closed
  // at the end of the statement, so the content is on disk before the next line runs.
  void write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  // Parses the file directly, without Settings, so credentials show up in their stored form and
  // not opened.
  Json on_disk() const { return Json::parse(slurp(path_)); }

  fs::path dir_, path_;
  std::shared_ptr<FakeCredentialProtector> fake_ = std::make_shared<FakeCredentialProtector>();
};

TEST_F(SettingsTest, AnythingBrokenLoadsEmptyAndIsKeptOnceBeforeTheSaveWritesAnObject) {
  struct Case {
    const char* what;
    // An empty string is a case of its own: the file exists with zero bytes. Like a missing file,
    // it is not treated as broken.
    std::optional<std::string> bytes;  // nothing: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"empty file", ""},
      {"a list", R"([{"lang": "en"}])"},
      {"a number", "42"},
      {"a text", R"("lang")"},
      {"null", "null"},
      {"broken", R"({"lang": "en",)"},
      {"truncated", R"({"lang": "en", "obs": {"password": "fake:6869", "ho)"},
      {"invalid UTF-8", "{\"lang\": \"\xff\"}"},
      {"comments", "{\"lang\": \"en\" /* x */}"},
      {"nested absurdly deep",
       "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  const fs::path copy = dir_ / "ayarlar.json.bozuk";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(path_);
    // Planted so that both outcomes show: a broken file must replace this text with its own bytes,
    // while a missing or empty file must leave it alone.
    std::ofstream(copy) << "an older copy";
    if (c.bytes) write(*c.bytes);
    std::vector<std::string> lines;
    Settings s(path_, fake_, [&](std::string_view l) { lines.emplace_back(l); });
    EXPECT_EQ(s.snapshot(), Json::object());
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(path_), "{}");
    // Broken means there were bytes but they gave no object. "42" is valid JSON and still counts,
    // so it is copied aside and logged once; "" does neither.
    const bool broken = c.bytes && !c.bytes->empty();
    EXPECT_EQ(slurp(copy), broken ? *c.bytes : "an older copy");
    EXPECT_EQ(lines.size(), broken ? 1u : 0u);
    // Kept once: the next save leaves the copy alone.
    std::ofstream(copy) << "moved aside by the user";
    s.root().set("lang", "en");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(slurp(copy), "moved aside by the user");
  }

  // The copy cannot be written: the broken file stays as it is.
  write("{broken");
  // The plain file has to go first, since a folder cannot be created over it. With a folder at the
  // copy's path the copy cannot be written, and save() must then refuse to overwrite the only
  // remaining original.
  fs::remove(copy);
  fs::create_directory(copy);
  Settings kept(path_, fake_);
  EXPECT_FALSE(kept.save());
  EXPECT_EQ(slurp(path_), "{broken");
  fs::remove(copy);

  // A folder where the file should be: nothing to read, and nothing can be written.
  fs::remove(path_);
  fs::create_directory(path_);
  Settings s(path_, fake_);
  EXPECT_EQ(s.snapshot(), Json::object());
  EXPECT_FALSE(s.save());
}

TEST_F(SettingsTest, ByteOrderMarkIsAccepted) {
  // The three bytes EF BB BF are the UTF-8 byte order mark. They stand before the opening brace
  // and must be skipped for the text to parse.
  write("\xEF\xBB\xBF{\"lang\": \"en\"}");
  EXPECT_EQ(Settings(path_, fake_).snapshot(), (Json{{"lang", "en"}}));
}

TEST_F(SettingsTest, UnknownMembersAndKeyOrderSurviveASave) {
  write(R"({"zeta": 1, "lang": "en", "custom": {"b": [1, 2.5, null], "a": "x"}, "alpha": 0.5})");
  Settings s(path_, fake_);
  s.change([](Json& d) {
    write_overlay_settings(d, read_overlay_settings(d), default_options());
    d["watched_buffs"] = Json::array({7});
  });
  ASSERT_TRUE(s.save());
  Json disk = on_disk();
  std::vector<std::string> keys;
  for (auto& [k, v] : disk.items()) keys.push_back(k);
  // Members from the file keep their places, even when written again; new ones follow in the order
  // they were added. So watched_buffs, set after the overlay's members, comes last.
  EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "lang", "custom", "alpha", "main_xy", "locked",
                                            "scale", "options", "metric", "watched_buffs"}));
  EXPECT_EQ(disk["custom"].dump(), R"({"b":[1,2.5,null],"a":"x"})");
  EXPECT_EQ(disk["alpha"], 0.5);  // present, so not reset
  EXPECT_EQ(disk["lang"], "en");
}

TEST_F(SettingsTest, FileTextIsIndentedByTwoAndPureAscii) {
  Settings s(path_, fake_);
  s.change([](Json& d) {
    d["name"] = "Çağrı 🙂";
    // A braced list of plain numbers becomes a JSON array, while a list of pairs that start with a
    // string, as on the next line, becomes an object.
    d["xy"] = {1, 2};
    d["n"] = {{"k", 0.92}};
  });
  ASSERT_TRUE(s.save());
  // The comparison is byte for byte, with no newline after the last brace. Characters beyond 16
  // bits are written as a surrogate pair: U+1F642 less 0x10000 is 0xF642, whose upper ten bits
  // give d83d and lower ten de42.
  EXPECT_EQ(slurp(path_),
            "{\n"
            "  \"name\": \"\\u00c7a\\u011fr\\u0131 \\ud83d\\ude42\",\n"
            "  \"xy\": [\n"
            "    1,\n"
            "    2\n"
            "  ],\n"
            "  \"n\": {\n"
            "    \"k\": 0.92\n"
            "  }\n"
            "}");
  EXPECT_EQ(Settings(path_, fake_).snapshot()["name"], "Çağrı 🙂");
}

TEST_F(SettingsTest, InvalidUtf8InMemoryDoesNotStopTheSave) {
  Settings s(path_, fake_);
  s.change([](Json& d) {
    // The literal is split because a hex escape takes in every hex digit that follows: "\xffb"
    // would be read as one oversized escape. The byte FF cannot occur in UTF-8, and the save
    // writes U+FFFD (EF BF BD) in its place.
    d["name"] =
        "a\xff"
        "b";
  });
  ASSERT_TRUE(s.save());
  EXPECT_EQ(on_disk()["name"],
            "a\xEF\xBF\xBD"
            "b");
}

TEST_F(SettingsTest, PlainCredentialsAreWrittenProtectedAndReadBackPlain) {
  write(R"({
    "account": {"token": "tok-123", "name": "Ayşe", "email": "a@b.c"},
    "notify": {"tg_token": "99:tg-secret", "tg_chat": "4242", "dc_webhook": "https://hook/secret"},
    "obs": {"host": "127.0.0.1", "port": 4455, "password": "hunter2"}
  })");
  Settings s(path_, fake_);
  EXPECT_EQ(s.section("obs").value("password", ""), "hunter2");
  ASSERT_TRUE(s.save());

  std::string text = slurp(path_);
  // Searches the whole text and not just the credential members, so a plain value left anywhere in
  // the file is caught.
  for (const char* plain : {"tok-123", "99:tg-secret", "https://hook/secret", "hunter2"}) {
    EXPECT_EQ(text.find(plain), std::string::npos) << plain;
  }
  Json disk = Json::parse(text);
  // The input above needs a value for every pair in CREDENTIALS. A pair without one would read as
  // null here, and turning null into a string throws, so a new credential has to be added to that
  // input as well.
  for (auto [section, member] : CREDENTIALS) {
    std::string stored = disk[std::string(section)][std::string(member)];
    EXPECT_TRUE(fake_->is_protected(stored)) << section << "." << member;
  }
  EXPECT_EQ(disk["notify"]["tg_chat"], "4242");  // not a credential
  EXPECT_EQ(disk["account"]["name"], "Ayşe");

  Settings again(path_, fake_);
  Json doc = again.snapshot();
  EXPECT_EQ(doc["account"]["token"], "tok-123");
  EXPECT_EQ(doc["notify"]["tg_token"], "99:tg-secret");
  EXPECT_EQ(doc["notify"]["dc_webhook"], "https://hook/secret");
  EXPECT_EQ(doc["obs"]["password"], "hunter2");
}

#ifndef _WIN32  // the Linux key file; DPAPI has its own test in the Windows build
TEST_F(SettingsTest, RealProtectorStoresEncryptedFormInTheUsersKeyFolder) {
  // The test does not create this folder. The protector has to make it, together with the key
  // file, by the time the first save is done.
  fs::path keys = dir_ / "config" / "vantrel";
  auto real = std::make_shared<LinuxCredentialProtector>(keys);
  write(R"({"obs": {"password": "hunter2"}})");
  {
    Settings s(path_, real);
    ASSERT_TRUE(s.save());
  }
  std::string stored = on_disk()["obs"]["password"];
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(stored.rfind("enc:v1:", 0), 0u);
  EXPECT_TRUE(fs::exists(keys / "anahtar"));
  // A new protector over the same folder holds nothing from the first one, so opening the password
  // proves that the key was read back from disk.
  EXPECT_EQ(Settings(path_, std::make_shared<LinuxCredentialProtector>(keys))
                .section("obs")
                .value("password", "?"),
            "hunter2");
  // Another user's key (or a lost one) cannot open it: the password reads as empty.
  EXPECT_EQ(Settings(path_, std::make_shared<LinuxCredentialProtector>(dir_ / "elsewhere"))
                .section("obs")
                .value("password", "?"),
            "");
}
#endif

TEST_F(SettingsTest, CredentialThatDoesNotOpenReadsEmptyAndKeepsItsStoredForm) {
  // The fake's form is "fake:" followed by the bytes in hex: 41 opens as "A", while zz and yy are
  // not hex and cannot be opened.
  write(R"({"obs": {"password": "fake:zz", "host": "h"}, "account": {"token": "fake:41"},
            "notify": {"tg_token": "fake:yy"}})");
  std::vector<std::string> lines;
  Settings s(path_, fake_, [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(s.section("obs").value("password", "?"), "");
  EXPECT_EQ(s.section("obs").value("host", "?"), "h");
  EXPECT_EQ(s.section("account").value("token", "?"), "A");
  // Both failures share one line, named as section.member. The value that did open, account.token,
  // adds no line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("notify.tg_token, obs.password"), std::string::npos) << lines[0];

  // Saved twice, the unopened values stay as stored; one the user types anew replaces its own.
  s.root().set("lang", "en");
  ASSERT_TRUE(s.save());
  s.section("notify").set("tg_token", "new-token");
  ASSERT_TRUE(s.save());
  Json disk = on_disk();
  EXPECT_EQ(disk["obs"]["password"], "fake:zz");
  // Comparing with a second protect() call works because the fake gives the same result for the
  // same text.
  EXPECT_EQ(disk["notify"]["tg_token"], *fake_->protect("new-token"));
  EXPECT_EQ(disk["lang"], "en");
  EXPECT_EQ(lines.size(), 1u);
  for (const std::string& l : lines) EXPECT_EQ(l.find("zz"), std::string::npos) << l;
}

TEST_F(SettingsTest, CredentialIsNeverWrittenPlainWhenProtectionFails) {
  // "hi", already protected, and an old plain value.
  write(R"({"obs": {"password": "fake:6869"}, "account": {"token": "old-plain"}, "lang": "tr"})");
  std::vector<std::string> lines;
  Settings s(path_, fake_, [&](std::string_view l) { lines.emplace_back(l); });
  // Switched off only after loading, so "fake:6869" has already been opened and the failure
  // concerns saving alone.
  fake_->available = false;

  // Unchanged and changed credentials alike: the rest is saved, and the file keeps what it held
  // for each credential, never a new value in the clear.
  s.section("obs").set("password", "new-secret");
  s.section("notify").set("dc_webhook", "https://hook/secret");
  // Two rounds with different values show that the other members still reach the disk each time,
  // and that the second failing save logs nothing new.
  for (const char* lang : {"en", "tr"}) {
    s.root().set("lang", lang);
    ASSERT_TRUE(s.save());
    std::string text = slurp(path_);
    EXPECT_EQ(text.find("new-secret"), std::string::npos);
    EXPECT_EQ(text.find("hook/secret"), std::string::npos);
    Json disk = Json::parse(text);
    EXPECT_EQ(disk["lang"], lang);
    // The file keeps the old protected "hi", although memory already holds new-secret.
    EXPECT_EQ(disk["obs"]["password"], "fake:6869");
    EXPECT_EQ(disk["account"]["token"], "old-plain");
    // The file held no earlier value for this one, so the member is left out altogether.
    EXPECT_FALSE(disk["notify"].contains("dc_webhook"));
  }
  EXPECT_EQ(s.section("obs").value("password", ""), "new-secret");  // kept for this run
  // The three are obs.password, notify.dc_webhook and account.token; the last counts although
  // nobody changed it, because the save tried to protect its old plain value.
  ASSERT_EQ(lines.size(), 3u);  // once per credential, not per save
  for (const std::string& l : lines) EXPECT_EQ(l.find("secret"), std::string::npos) << l;
  EXPECT_FALSE(fs::exists(dir_ / "ayarlar.json.tmp"));

  fake_->available = true;
  // The same Settings object now writes what it had kept in memory. The untouched account.token is
  // converted as well, which is why old-plain is gone from the file below.
  ASSERT_TRUE(s.save());
  Settings again(path_, fake_);
  EXPECT_EQ(again.section("obs").value("password", ""), "new-secret");
  EXPECT_EQ(again.section("notify").value("dc_webhook", ""), "https://hook/secret");
  EXPECT_EQ(again.section("account").value("token", ""), "old-plain");
  EXPECT_EQ(slurp(path_).find("old-plain"), std::string::npos);
}

#ifndef _WIN32  // the Linux key file
TEST_F(SettingsTest, DamagedKeyLosesNoCredentialAndTheRestStillSaves) {
  fs::path keys = dir_ / "config" / "vantrel";
  write(R"({"obs": {"password": "hunter2"}, "account": {"token": "tok"}})");
  ASSERT_TRUE(Settings(path_, std::make_shared<LinuxCredentialProtector>(keys)).save());
  const Json stored = on_disk();
  const std::string key = slurp(keys / "anahtar");
  // Cuts the key file down to its first 20 bytes: it is still present but no longer usable.
  std::ofstream(keys / "anahtar", std::ios::binary | std::ios::trunc) << key.substr(0, 20);

  {
    Settings s(path_, std::make_shared<LinuxCredentialProtector>(keys));
    EXPECT_EQ(s.section("obs").value("password", "?"), "");
    // The new value cannot be protected with the damaged key, so the file keeps the earlier
    // encrypted token. It is lost with this Settings, and "tok" is what returns once the key is
    // restored.
    s.section("account").set("token", "typed-again");
    s.root().set("lang", "en");
    ASSERT_TRUE(s.save());
  }
  Json disk = on_disk();
  EXPECT_EQ(disk["lang"], "en");
  EXPECT_EQ(disk["obs"], stored["obs"]);
  EXPECT_EQ(disk["account"], stored["account"]);

  // The key restored, everything opens as before.
  std::ofstream(keys / "anahtar", std::ios::binary | std::ios::trunc) << key;
  Settings s(path_, std::make_shared<LinuxCredentialProtector>(keys));
  EXPECT_EQ(s.section("obs").value("password", "?"), "hunter2");
  EXPECT_EQ(s.section("account").value("token", "?"), "tok");
}
#endif

#ifndef _WIN32  // named pipes and devices of Linux
TEST_F(SettingsTest, OnlyARegularFileIsRead) {
  // A pipe without a writer would block the open for ever; a device would be read for ever.
  fs::remove(path_);
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  std::vector<std::string> lines;
  // Loading runs on its own thread so that a blocked open can be timed out. Without the async
  // policy the call might be deferred, and it would then not start until get().
  auto load = std::async(std::launch::async, [&] {
    Settings s(path_, fake_, [&](std::string_view l) { lines.emplace_back(l); });
    return s.snapshot();
  });
  if (load.wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
    // Free the waiting open, then fail.
    int fd = ::open(path_.c_str(), O_WRONLY);
    // Opening the write end releases the waiting reader, and closing it gives that reader an end
    // of file. The wait that follows is needed because the task still uses path_, fake_ and lines.
    if (fd >= 0) ::close(fd);
    load.wait();
    FAIL() << "loading waited on the pipe";
  }
  EXPECT_EQ(load.get(), Json::object());
  // lines may be read here because get() has already waited for the loading thread to finish.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(path_.string()), std::string::npos) << lines[0];

  if (fs::exists("/dev/zero")) {
    EXPECT_EQ(Settings("/dev/zero", fake_).snapshot(), Json::object());
  }
}
#endif

TEST_F(SettingsTest, ReadOnlyFileIsLeftUntouchedAndNothingIsRaised) {
  write(R"({"lang": "tr"})");
  // This replaces the whole permission set, leaving nobody the right to write. The folder stays
  // writable, so only the file's own permissions stand against the save.
  fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  Settings s(path_, fake_);
  s.root().set("lang", "en");
  // Starts as true so that the false expected below can only come from save().
  bool ok = true;
  EXPECT_NO_THROW(ok = s.save());
  EXPECT_FALSE(ok);
  EXPECT_EQ(slurp(path_), R"({"lang": "tr"})");
  EXPECT_EQ(s.root().value("lang", ""), "en");  // the document keeps the change for the next try

  fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
  ASSERT_TRUE(s.save());
  EXPECT_EQ(on_disk()["lang"], "en");
}

TEST_F(SettingsTest, InMemoryDocumentSavesNothing) {
  // Without a path the document lives in memory only: it can be changed and read as usual, but
  // save() reports false.
  Settings s;
  s.root().set("lang", "en");
  EXPECT_FALSE(s.save());
  EXPECT_EQ(s.root().value("lang", ""), "en");
}

TEST_F(SettingsTest, AlphaAndScaleAreBroughtIntoTheirRangesAndSavedSo) {
  struct Case {
    // Pasted into the JSON text unchanged, so a text value carries its own quotes. Numbers beyond
    // a limit move to it (alpha 0.5 to 1.0, scale 0.5 to 2.0); values that are not numbers give
    // the defaults 0.92 and 1.0. The 64-bit extremes must not wrap round on the way.
    const char* alpha;  // as written in the file
    const char* scale;
    Json want_alpha, want_scale;
  } cases[] = {
      {"0", "-1", 0.5, 0.5},
      {"-0.3", "0", 0.5, 0.5},
      {"1e308", "1e308", 1.0, 2.0},
      {"18446744073709551615", "-9223372036854775808", 1.0, 0.5},
      {"\"dim\"", "\"big\"", 0.92, 1.0},
      {"null", "[2]", 0.92, 1.0},
      {"0.7", "1.15", 0.7, 1.15},  // in range: exactly as written
      {"1", "2", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.alpha) + " " + c.scale);
    write(std::string(R"({"alpha": )") + c.alpha + R"(, "scale": )" + c.scale + "}");
    Settings s(path_, fake_);
    Json doc = s.snapshot();
    // The snapshot is taken before any save, so the bounds have already been applied by loading.
    EXPECT_EQ(doc["alpha"], c.want_alpha);
    EXPECT_EQ(doc["scale"], c.want_scale);
    // The overlay reads and writes back through these, as at every save.
    OverlaySettings o = read_overlay_settings(doc);
    EXPECT_EQ(o.scale, c.want_scale.get<double>());
    s.change([&](Json& d) { write_overlay_settings(d, o, Json::object()); });
    ASSERT_TRUE(s.save());
    EXPECT_EQ(on_disk()["alpha"], c.want_alpha);
    EXPECT_EQ(on_disk()["scale"].get<double>(), c.want_scale.get<double>());
  }
  // A value set in memory is bounded when the overlay reads it.
  for (double bad : {std::nan(""), -HUGE_VAL, HUGE_VAL}) {
    EXPECT_EQ(read_overlay_settings(Json{{"scale", bad}}).scale, std::isnan(bad) ? 1.0
                                                                 : bad < 0       ? 0.5
                                                                                 : 2.0);
  }
}

TEST(OverlaySettings, MembersWithDefaultsAndLegacyPosition) {
  struct Case {
    const char* file;
    std::string metric, lang;
    // main_xy counts only as a whole pair of usable numbers: [5] is dropped, and x and y give
    // {300, 400}. The old x and y fall back one by one, so x alone gives {300, 200}. A number too
    // large for int, such as 1e300, is refused like a wrong type.
    std::array<int, 2> xy;
    bool locked;
    double scale;
  } cases[] = {
      {R"({})", "dps", "tr", {60, 200}, false, 1.0},
      {R"({"metric": "hps", "lang": "en", "locked": true, "scale": 1.15})",
       "hps",
       "en",
       {60, 200},
       true,
       1.15},
      {R"({"metric": "damage", "lang": "de", "locked": 1, "scale": "big"})",
       "dps",
       "tr",
       {60, 200},
       false,
       1.0},
      {R"({"metric": 3})", "dps", "tr", {60, 200}, false, 1.0},
      {R"({"x": 300, "y": 400})", "dps", "tr", {300, 400}, false, 1.0},
      {R"({"x": 300})", "dps", "tr", {300, 200}, false, 1.0},
      {R"({"main_xy": [5, 6], "x": 300, "y": 400})", "dps", "tr", {5, 6}, false, 1.0},
      {R"({"main_xy": [5], "x": 300, "y": 400})", "dps", "tr", {300, 400}, false, 1.0},
      {R"({"main_xy": [5, "6"], "x": 300, "y": 400})", "dps", "tr", {300, 400}, false, 1.0},
      {R"({"main_xy": [1e300, 6]})", "dps", "tr", {60, 200}, false, 1.0},
  };
  for (const Case& c : cases) {
    OverlaySettings s = read_overlay_settings(parse_settings(c.file));
    EXPECT_EQ(metric_text(s.metric), c.metric) << c.file;
    EXPECT_EQ(s.lang, c.lang) << c.file;
    EXPECT_EQ(s.main_xy, c.xy) << c.file;
    EXPECT_EQ(s.locked, c.locked) << c.file;
    EXPECT_EQ(s.scale, c.scale) << c.file;
  }
}

TEST_F(SettingsTest, SaveWritesMainXyAndLeavesLegacyPosition) {
  write(R"({"x": 300, "y": 400, "metric": "bogus"})");
  Settings s(path_, fake_);
  // The position comes from the old x and y here; the save then adds main_xy beside them and
  // replaces the unknown metric with its default.
  OverlaySettings o = s.read(read_overlay_settings);
  EXPECT_EQ(o.main_xy, (std::array<int, 2>{300, 400}));
  s.change([&](Json& d) { write_overlay_settings(d, o, default_options()); });
  ASSERT_TRUE(s.save());
  Json disk = on_disk();
  EXPECT_EQ(disk["main_xy"], Json::array({300, 400}));
  EXPECT_EQ(disk["x"], 300);
  EXPECT_EQ(disk["y"], 400);
  EXPECT_EQ(disk["metric"], "dps");
  EXPECT_EQ(disk["alpha"], 0.92);
}

TEST(Options, OnlyKnownMembersOfTheRightKindAreTakenOver) {
  Json options = default_options(/*voice=*/false);
  take_options(options, parse_settings(R"({
    "foo": 1, "low_hp_pct": 45, "low_hp": false, "death_popup": "no", "voice": true,
    "auto_card": 0
  })"));
  EXPECT_EQ(options["low_hp_pct"], 45);
  EXPECT_EQ(options["low_hp"], false);
  EXPECT_EQ(options["death_popup"], true);  // mistyped: the default stays
  EXPECT_EQ(options["auto_card"], true);
  EXPECT_EQ(options["voice"], true);  // a stored value overrides the silent start
  EXPECT_FALSE(options.contains("foo"));
  // Counts the known options, so this number has to change whenever default_options gains or loses
  // a member.
  EXPECT_EQ(options.size(), 10u);

  struct Pct {
    const char* stored;
    // A whole number written as 45.0 is taken as 45; a fraction, a text or a number too large for
    // int leaves the default 30. A negative whole number is taken as it is.
    int want;
  } pcts[] = {{"45.0", 45}, {"45.5", 30}, {"\"45\"", 30}, {"1e300", 30}, {"-5", -5}};
  for (const Pct& p : pcts) {
    Json o = default_options();
    take_options(o, Json::parse(std::string("{\"low_hp_pct\": ") + p.stored + "}"));
    EXPECT_EQ(o["low_hp_pct"], p.want) << p.stored;
    // 45 and 45.0 compare equal in JSON, so the kind of number needs a check of its own.
    EXPECT_TRUE(o["low_hp_pct"].is_number_integer()) << p.stored;
  }
}

TEST_F(SettingsTest, UnknownOptionIsDroppedAtTheNextSave) {
  write(R"({"options": {"foo": 1, "low_hp_pct": 45}})");
  Settings s(path_, fake_);
  Json hub = default_options();
  take_options(hub, s.section("options").get());
  EXPECT_EQ(hub["low_hp_pct"], 45);
  // The options object is written from hub, not merged with the one in the file; foo never entered
  // hub and so disappears.
  s.change([&](Json& d) { write_overlay_settings(d, read_overlay_settings(d), hub); });
  ASSERT_TRUE(s.save());
  Json saved = on_disk()["options"];
  EXPECT_FALSE(saved.contains("foo"));
  EXPECT_EQ(saved["low_hp_pct"], 45);
}

TEST(SettingsSection, SectionsAreLiveReferencesIntoTheDocument) {
  Settings s;
  s.root().set("obs", Json{{"enabled", true}});
  // The default is used whole or not at all: because obs exists, port is not filled in from it.
  SettingsSection obs = s.bind("obs", Json{{"enabled", false}, {"port", 4455}});
  SettingsSection party = s.bind("party", Json{{"enabled", false}, {"region", "eu"}});
  EXPECT_EQ(obs.get(), (Json{{"enabled", true}}));  // present: the default is not applied
  EXPECT_EQ(party.value("region", ""), "eu");

  // What a component changes is in the document, and the other way round.
  obs.set("port", 4460);
  EXPECT_EQ(s.snapshot()["obs"]["port"], 4460);
  // This replaces the whole section object. The handle made earlier sees the new one and no longer
  // finds port, so it cannot be holding on to the old object.
  s.root().set("obs", Json{{"enabled", false}});
  EXPECT_FALSE(obs.value("enabled", true));
  EXPECT_FALSE(obs.contains("port"));

  // A section removed whole (sign-out) reads as absent, and can be set again.
  SettingsSection account = s.section("account");
  account.replace(Json{{"token", "t"}});
  s.root().erase("account");
  EXPECT_FALSE(account.exists());
  EXPECT_EQ(account.value("token", "none"), "none");
  account.set("token", "u");
  EXPECT_EQ(s.snapshot()["account"]["token"], "u");
}

TEST(SettingsSection, LookupsNeverThrowAndChangesKeepTheShape) {
  Settings s;
  s.root().replace(parse_settings(R"({"obs": 5, "notify": {"events": "x", "n": 7}})"));
  SettingsSection obs = s.section("obs");
  SettingsSection notify = s.section("notify");
  EXPECT_EQ(obs.value("port", 4455), 4455);             // section not an object
  EXPECT_EQ(notify.value("n", std::string("?")), "?");  // member of another type
  // The integer 7 converts to a floating-point value, whereas asking for it as a string gives the
  // fallback.
  EXPECT_EQ(notify.value("n", 0.0), 7.0);
  EXPECT_EQ(notify.value<bool>("events", true), true);
  EXPECT_EQ(notify.value("absent", 3), 3);

  obs.set("port", 1);  // a section that is not an object becomes one
  EXPECT_EQ(s.snapshot()["obs"], (Json{{"port", 1}}));

  // A change that inserts nothing leaves no null member behind; the document stays an object.
  s.section("ghost").change([](Json&) {});
  EXPECT_FALSE(s.snapshot().contains("ghost"));
  s.root().replace(Json::array({1}));
  EXPECT_EQ(s.snapshot(), Json::object());
  // The exception reaches the caller, and the section that was being changed is not left behind
  // half made.
  EXPECT_THROW(s.section("x").change([](Json&) { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(s.snapshot().contains("x"));

  // A component without a settings file works on a private empty section.
  SettingsSection alone;
  EXPECT_EQ(alone.value("enabled", false), false);
  alone.set("enabled", true);
  EXPECT_EQ(alone.value("enabled", false), true);
  EXPECT_FALSE(SettingsSection().exists());
}

// A writer changes two sections together while readers and saves run: nobody may see, and no
// save may write, one section changed without the other.
TEST_F(SettingsTest, ChangesAndSavesAreSerialisedWithReaders) {
  Settings s(path_, fake_);
  SettingsSection notify = s.bind("notify", Json::object());
  SettingsSection obs = s.bind("obs", Json::object());
  // The members must exist before the threads start: the readers use [] on a const document, which
  // must not be given a missing key. The password p0 matches n = 0, so the pairing holds from the
  // beginning.
  s.change([](Json& d) {
    d["notify"]["n"] = 0;
    d["obs"]["n"] = 0;
    d["obs"]["password"] = "p0";
  });
  constexpr int ROUNDS = 2000;
  std::atomic<int> torn_reads{0}, torn_saves{0}, saves{0};
  // One writer, two readers and one saver make four. With fewer threads than this count, those
  // that arrive would wait for ever.
  std::latch go(4);
  {
    // The jthreads join when this vector leaves its block, so the counters are final before they
    // are checked.
    std::vector<std::jthread> threads;
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 1; i <= ROUNDS; ++i) {
        s.change([i](Json& d) {
          d["notify"]["n"] = i;
          // The length runs from 0 to 63 and starts again, so the size of the document keeps
          // changing between rounds.
          d["notify"]["pad"] = std::string(static_cast<size_t>(i % 64), 'x');
          d["obs"]["n"] = i;
          d["obs"]["password"] = std::string("p").append(std::to_string(i));
        });
      }
    });
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        go.arrive_and_wait();
        for (int i = 0; i < ROUNDS; ++i) {
          // Both numbers are taken within one read(), so they have to be equal.
          Json both = s.read([](const Json& d) { return Json{d["notify"]["n"], d["obs"]["n"]}; });
          if (both[0] != both[1]) ++torn_reads;
          // These are two separate reads, and the writer may step in between: a can be 5 and b
          // already 7. Reading obs first would turn that normal case into a false failure.
          int a = notify.value("n", -1);
          int b = obs.value("n", -1);
          if (b < a) ++torn_reads;  // obs is read later, so it can only be newer
        }
      });
    }
    threads.emplace_back([&] {
      go.arrive_and_wait();
      for (int i = 0; i < 50; ++i) {
        if (!s.save()) continue;
        ++saves;
        // No other thread saves, so the file cannot change between the save above and this load.
        Json disk = Settings(path_, fake_).snapshot();
        int n = disk["obs"]["n"];
        // The password must open to "p" followed by the same number, which ties the protected
        // value to the round it was saved with.
        if (disk["notify"]["n"] != n ||
            disk["obs"]["password"] != std::string("p").append(std::to_string(n))) {
          ++torn_saves;
        }
      }
    });
  }
  EXPECT_EQ(torn_reads, 0);
  EXPECT_EQ(torn_saves, 0);
  EXPECT_EQ(saves, 50);
  // All threads are done, so this save must hold the last round, 2000.
  ASSERT_TRUE(s.save());
  EXPECT_EQ(Settings(path_, fake_).snapshot()["obs"]["n"], ROUNDS);
}

}  // namespace
}  // namespace vantrel
