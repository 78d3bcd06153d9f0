#include "online/updater.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "fakes/maker_service.hpp"
#include "fakes/release.hpp"
#include "online/service.hpp"
#include "platform/fake/clock.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fakes::FakeMakerService;
using fakes::FakeReply;
using OJson = nlohmann::ordered_json;

// Polls `cond` until it holds or 30 s of real time passed.
template <class F>
bool eventually(F cond) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

ReleaseInfo info(OJson j) { return ReleaseInfo{std::move(j)}; }

TEST(UpdaterSignature, OnlyTheSignedFieldsUnderTheGivenKeyPass) {
  fakes::SigningKey key, other;
  const std::string archive = "archive bytes";
  const OJson good = fakes::signed_manifest(key, "1.5.0", "https://x/a", archive);
  EXPECT_TRUE(verify_manifest(info(good), key.public_hex()));
  EXPECT_FALSE(verify_manifest(info(good), other.public_hex()));
  EXPECT_FALSE(verify_manifest(info(good), ""));
  EXPECT_FALSE(verify_manifest(info(good), "zz" + key.public_hex().substr(2)));

  // The key's hex in capitals is the same key.
  std::string upper = key.public_hex();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(verify_manifest(info(good), upper));

  // A signature made for another product, version, digest or size.
  const std::string digest = good["sha256"];
  const std::string size = std::to_string(archive.size());
  for (const std::string& text :
       {"other|1.5.0|" + digest + "|" + size, "vantrel|1.5.1|" + digest + "|" + size,
        "vantrel|1.5.0|" + std::string(64, '0') + "|" + size,
        "vantrel|1.5.0|" + digest + "|" + std::to_string(archive.size() + 1)}) {
    OJson m = good;
    m["signature"] = key.sign_hex(text);
    EXPECT_FALSE(verify_manifest(info(m), key.public_hex())) << text;
  }
  OJson m = good;
  m["signature"] = "00";
  EXPECT_FALSE(verify_manifest(info(m), key.public_hex()));
  m.erase("signature");
  EXPECT_FALSE(verify_manifest(info(m), key.public_hex()));
}

class UpdaterService : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ca_bundle(service.server().ca_file().string());
    ASSERT_TRUE(set_site(service.origin()));
    tmp = test::make_temp_dir("updater");
  }
  void TearDown() override {
    set_site("");
    set_ca_bundle("");
    fs::remove_all(tmp);
  }
  // A release of `archive` served at /files/<name> and announced on the stable channel.
  OJson publish(const std::string& version, const std::string& archive,
                const fakes::SigningKey& signer) {
    const std::string path = "/files/" + release_file_name(version);
    service.serve_file(path, archive);
    OJson m = fakes::signed_manifest(signer, version, service.url(path), archive);
    service.set_release("stable", m);
    return m;
  }
  DownloadOptions options() const {
    DownloadOptions o;
    o.pubkey_hex = key.public_hex();
    o.temp_dir = tmp;
    return o;
  }

  FakeMakerService service;
  fakes::SigningKey key;
  fs::path tmp;
};

TEST_F(UpdaterService, FetchReducesNotesAndSetsThePage) {
  service.set_release("stable", OJson{{"version", "1.5.0"},
                                      {"notes", {{"tr", "Türkçe notlar"}, {"de", "x"}}},
                                      {"page", "https://elsewhere.example/"}});
  auto got = fetch(default_source(), "en");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->notes(), "Türkçe notlar");
  EXPECT_EQ(got->page(), service.origin() + "/p/vantrel");
  const auto reqs = service.server().requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/api/v1/products/vantrel/latest");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantrel/1.4.0");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");

  service.set_release("stable", OJson{{"version", "1.5.0"}, {"notes", {{"en", "English"}}}});
  EXPECT_EQ(fetch(default_source(), "en")->notes(), "English");
  EXPECT_EQ(fetch(default_source(), "tr")->notes(), "");
}

TEST_F(UpdaterService, AnythingButAManifestIsNone) {
  struct Case {
    const char* what;
    FakeReply reply;
  };
  const Case cases[] = {
      {"error status", FakeReply{500, R"({"version":"9.0.0"})"}},
      {"not JSON", FakeReply{200, "<html>"}},
      {"not an object", FakeReply{200, R"(["9.0.0"])"}},
      {"no version", FakeReply{200, R"({"url":"https://x"})"}},
      {"version not a text", FakeReply{200, R"({"version":9})"}},
      {"endless body", FakeReply{200, std::string(65536, ' '), "application/json", {}, {}}},
  };
  for (Case c : cases) {
    if (std::string(c.what) == "endless body") c.reply.endless = true;
    service.answer("/api/v1/products/vantrel/latest", c.reply);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fetch(default_source(), "tr")) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(9)) << c.what;
  }
  const size_t before = service.server().requests().size();
  EXPECT_FALSE(fetch("", "tr"));
  EXPECT_EQ(service.server().requests().size(), before);
}

TEST_F(UpdaterService, DownloadFailuresAsTheyAreNamed) {
  const std::string archive(200000, 'v');
  fakes::SigningKey other;
  struct Case {
    const char* what;
    std::function<OJson()> manifest;
    std::string message;
  };
  auto serve = [&](const std::string& bytes) {
    service.serve_file("/files/x.tar.gz", bytes);
    return service.url("/files/x.tar.gz");
  };
  auto resigned = [&](OJson m) {
    const std::string text = *signed_text(info(m));
    m["signature"] = key.sign_hex(text);
    return m;
  };
  const Case cases[] = {
      {"signed by another key",
       [&] { return fakes::signed_manifest(other, "1.5.0", serve(archive), archive); },
       std::string(UP_BAD_SIGNATURE)},
      {"size 0",
       [&] {
         OJson m = fakes::signed_manifest(key, "1.5.0", serve(""), "");
         return m;
       },
       std::string(UP_BAD_MANIFEST)},
      {"HTTPS:// in capitals",
       [&] {
         OJson m = fakes::signed_manifest(key, "1.5.0", serve(archive), archive);
         m["url"] = "HTTPS://" + std::string(m["url"]).substr(8);
         return m;
       },
       std::string(UP_BAD_MANIFEST)},
      {"a version that names a folder",
       [&] {
         OJson m = fakes::signed_manifest(key, "1.5.0", serve(archive), archive);
         m["version"] = "../1.5.0";
         return resigned(m);
       },
       std::string(UP_BAD_MANIFEST)},
      {"one byte too many",
       [&] {
         OJson m = fakes::signed_manifest(key, "1.5.0", serve(archive + "x"), archive);
         return m;
       },
       std::string(UP_TOO_LARGE)},
      {"one byte short",
       [&] { return fakes::signed_manifest(key, "1.5.0", serve(archive.substr(1)), archive); },
       std::string(UP_CORRUPT)},
      {"digest mismatch",
       [&] {
         std::string changed = archive;
         changed[1000] = 'w';
         return fakes::signed_manifest(key, "1.5.0", serve(changed), archive);
       },
       std::string(UP_CORRUPT)},
      {"HTTP error",
       [&] {
         OJson m = fakes::signed_manifest(key, "1.5.0", service.url("/files/missing"), archive);
         return m;
       },
       "HTTP 404"},
  };
  const fs::path target = tmp / release_file_name("1.5.0");
  for (const Case& c : cases) {
    UpdateStep r = download(info(c.manifest()), {}, options());
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
  }

  // Nothing listens: the transport's own text.
  std::string gone;
  {
    FakeMakerService closed;
    gone = closed.url("/files/x.tar.gz");
  }
  UpdateStep r = download(info(fakes::signed_manifest(key, "1.5.0", gone, archive)), {}, options());
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.message.empty());
  EXPECT_NE(r.message, std::string(UP_CORRUPT));
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(UpdaterService, DownloadKeepsTheSignedFileAndReportsProgress) {
  const std::string archive(300000, 'r');
  OJson m = publish("1.5.0", archive, key);
  // The digest in capitals: signed as it stands, compared without regard to case.
  std::string upper = m["sha256"];
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  m["sha256"] = upper;
  m["signature"] = key.sign_hex(*signed_text(info(m)));
  std::vector<double> seen;
  UpdateStep r = download(
      info(m), [&](double f) { seen.push_back(f); }, options());
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.path, tmp / "Vantrel_Kurulum_1.5.0.tar.gz");
  EXPECT_EQ(test::slurp(r.path), archive);
  ASSERT_GE(seen.size(), 5u);  // blocks of at most 64 KiB
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  const auto reqs = service.server().requests();
  EXPECT_EQ(reqs.back().header("User-Agent"), "Vantrel/1.4.0");
}

TEST_F(UpdaterService, ChecksAnnounceEachNewVersionOnce) {
  auto clock = std::make_shared<FakeClock>();
  Settings settings;
  std::vector<std::string> announced;
  UpdaterOptions o;
  o.clock = clock;
  Updater up(
      settings.root(), [&](const ReleaseInfo& r) { announced.push_back(r.version()); }, o);
  EXPECT_TRUE(up.due(clock->wall()));
  EXPECT_EQ(up.source(), service.origin() + "/api/v1/products/vantrel/latest");

  // No manifest: nothing checked, nothing available.
  EXPECT_FALSE(up.check());
  EXPECT_FALSE(up.checked());
  service.set_release("stable", OJson{{"version", "1.5.0"}});
  // Within 60 s of the last check's start no request is made unless forced.
  clock->advance(30);
  EXPECT_FALSE(up.check());
  EXPECT_TRUE(up.check(true));
  EXPECT_TRUE(up.checked());
  clock->advance(61);
  EXPECT_TRUE(up.check());
  EXPECT_EQ(announced, std::vector<std::string>{"1.5.0"});
  service.set_release("stable", OJson{{"version", "1.6.0"}});
  EXPECT_EQ(up.check(true)->version(), "1.6.0");
  EXPECT_EQ(announced, (std::vector<std::string>{"1.5.0", "1.6.0"}));
  // A failed check leaves what was known; a release that is not newer clears it.
  service.answer("/api/v1/products/vantrel/latest", FakeReply{503, "{}"});
  EXPECT_EQ(up.check(true)->version(), "1.6.0");
  service.answer("/api/v1/products/vantrel/latest", FakeReply{200, R"({"version":"1.4.0"})"});
  EXPECT_FALSE(up.check(true));
  EXPECT_FALSE(up.available());
  EXPECT_TRUE(up.checked());

  EXPECT_FALSE(up.due(clock->wall() + CHECK_EVERY - 1));
  EXPECT_TRUE(up.due(clock->wall() + CHECK_EVERY));
}

TEST_F(UpdaterService, SourceChannelAndSwitches) {
  Settings settings;
  Updater up(settings.root());
  EXPECT_TRUE(up.auto_update());
  settings.root().set("update_channel", "beta");
  EXPECT_EQ(up.source(), service.origin() + "/api/v1/products/vantrel/latest?channel=beta");
  settings.root().set("update_source", "https://mirror.example/latest");
  EXPECT_EQ(up.source(), "https://mirror.example/latest");
  settings.root().set("update_source", "");
  EXPECT_EQ(up.source(), "");
  settings.root().set("auto_update", false);
  EXPECT_FALSE(up.auto_update());

  // A beta manifest reaches a beta checker.
  settings.root().erase("update_source");
  service.set_release("beta", OJson{{"version", "1.5.0b1"}, {"signature", "ab"}});
  ASSERT_TRUE(up.check(true));
  EXPECT_EQ(service.server().requests().back().query, "channel=beta");
  // A development build never offers the one-click install.
  EXPECT_FALSE(up.can_install());
  UpdaterOptions installed;
  installed.installed = true;
  Updater up2(settings.root(), {}, installed);
  up2.check(true);
  EXPECT_TRUE(up2.can_install());
  service.set_release("beta", OJson{{"version", "1.5.0b1"}, {"signature", ""}});
  up2.check(true);
  EXPECT_FALSE(up2.can_install());
}

// A stand-in for the running program: a child that the test ends when the "program closes".
pid_t start_sleeper() {
  pid_t pid = fork();
  if (pid == 0) {
    execlp("sleep", "sleep", "60", nullptr);
    _exit(127);
  }
  return pid;
}

class WholeUpdate : public UpdaterService {
 protected:
  void SetUp() override {
    UpdaterService::SetUp();
    program = tmp / "program";
    fs::create_directories(program / "data");
    fs::create_directories(program / "kayitlar");
    write(program / "vantrel", "#!/bin/sh\necho old\n", true);
    write(program / "data/npc.json", "old data");
    write(program / "ayarlar.json", R"({"lang":"en"})");
    write(program / "vantrel.log", "old log\n");
    write(program / "kayitlar/20250101_120000.pcap", "capture");

    release = tmp / "release";
    fs::create_directories(release / "data");
    // The new version says it started by writing a file beside itself.
    write(release / "vantrel", "#!/bin/sh\necho \"1.5.0 $*\" > \"$(dirname \"$0\")/started.txt\"\n",
          true);
    write(release / "data/npc.json", "new data");
    temp = tmp / "temp";
    fs::create_directories(temp);
  }
  void TearDown() override {
    if (sleeper > 0) {
      kill(sleeper, SIGKILL);
      waitpid(sleeper, nullptr, 0);
    }
    UpdaterService::TearDown();
  }
  static void write(const fs::path& p, const std::string& text, bool exec = false) {
    std::ofstream(p, std::ios::binary) << text;
    if (exec)
      fs::permissions(p, fs::perms::owner_all | fs::perms::group_read, fs::perm_options::replace);
  }
  std::unique_ptr<Updater> updater(const std::string& pubkey) {
    UpdaterOptions o;
    o.installed = true;
    o.pubkey_hex = pubkey;
    o.program_folder = program;
    o.temp_dir = temp;
    sleeper = start_sleeper();
    o.pid = sleeper;
    return std::make_unique<Updater>(
        settings.root(),
        [this](const ReleaseInfo& r) {
          std::lock_guard lock(mu);
          announced.push_back(r.version());
        },
        o);
  }
  // What install_async ended with, once it did.
  std::optional<std::string> install(Updater& up) {
    std::atomic<bool> done{false};
    std::string message = "unset";
    up.install_async([&](const std::string& m) {
      message = m;
      done = true;
    });
    if (!eventually([&] { return done.load(); })) return std::nullopt;
    return message;
  }
  bool unpacked_anything() const {
    for (auto& e : fs::directory_iterator(temp))
      if (e.path().filename().string().rfind("vantrel_kurulum_", 0) == 0) return true;
    return false;
  }

  Settings settings;
  fs::path program, release, temp;
  pid_t sleeper = -1;
  std::mutex mu;
  std::vector<std::string> announced;
};

TEST_F(WholeUpdate, SignedReleaseReplacesTheProgramKeepsUserFilesAndStartsTheNewVersion) {
  publish("1.5.0", fakes::release_archive(release), key);
  auto up = updater(key.public_hex());
  up->check_async();
  ASSERT_TRUE(eventually([&] { return up->available().has_value(); }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(announced, std::vector<std::string>{"1.5.0"});
  }
  ASSERT_TRUE(up->can_install());
  auto result = install(*up);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
  EXPECT_EQ(up->state(), "downloading");
  EXPECT_DOUBLE_EQ(up->progress(), 1.0);
  // The installer waits for the program to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(program / "started.txt"));
  EXPECT_EQ(test::slurp(program / "data/npc.json"), "old data");

  kill(sleeper, SIGTERM);
  waitpid(sleeper, nullptr, 0);
  sleeper = -1;
  ASSERT_TRUE(eventually([&] { return fs::exists(program / "started.txt"); }));
  EXPECT_TRUE(eventually([&] { return test::slurp(program / "started.txt") == "1.5.0 \n"; }));
  EXPECT_EQ(test::slurp(program / "data/npc.json"), "new data");
  EXPECT_NE(test::slurp(program / "vantrel").find("1.5.0"), std::string::npos);
  EXPECT_EQ(test::slurp(program / "ayarlar.json"), R"({"lang":"en"})");
  EXPECT_EQ(test::slurp(program / "kayitlar/20250101_120000.pcap"), "capture");
  EXPECT_EQ(test::slurp(program / "vantrel.log").rfind("old log\n", 0), 0u);
  // The downloaded archive and the unpacked folder are gone once installed.
  EXPECT_FALSE(fs::exists(temp / "Vantrel_Kurulum_1.5.0.tar.gz"));
  EXPECT_TRUE(eventually([&] { return !unpacked_anything(); }));
}

TEST_F(WholeUpdate, TamperedOrForeignReleasesAreNeverUnpackedNorRun) {
  const std::string archive = fakes::release_archive(release);
  fakes::SigningKey other;
  struct Case {
    const char* what;
    std::function<void()> publish_it;
    std::string message;
  };
  const Case cases[] = {
      {"one byte changed",
       [&] {
         OJson m = publish("1.5.0", archive, key);
         std::string changed = archive;
         changed[changed.size() / 2] ^= 1;
         service.serve_file("/files/" + release_file_name("1.5.0"), changed);
       },
       std::string(UP_CORRUPT)},
      {"signed by another key", [&] { publish("1.5.0", archive, other); },
       std::string(UP_BAD_SIGNATURE)},
  };
  for (const Case& c : cases) {
    c.publish_it();
    auto up = updater(key.public_hex());
    ASSERT_TRUE(up->check(true)) << c.what;
    auto result = install(*up);
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(*result, c.message) << c.what;
    EXPECT_EQ(up->state(), "error:" + c.message) << c.what;
    EXPECT_FALSE(unpacked_anything()) << c.what;
    kill(sleeper, SIGTERM);
    waitpid(sleeper, nullptr, 0);
    sleeper = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(program / "started.txt")) << c.what;
    EXPECT_EQ(test::slurp(program / "data/npc.json"), "old data") << c.what;
    // The user may try again from the menu: only "downloading" refuses.
    up->install_async({});
    EXPECT_EQ(up->state(), "downloading");
  }
}

TEST_F(WholeUpdate, DevelopmentBuildNeverInstalls) {
  publish("1.5.0", fakes::release_archive(release), key);
  UpdaterOptions o;
  o.pubkey_hex = key.public_hex();
  o.program_folder = program;
  o.temp_dir = temp;
  o.installed = false;
  Updater up(settings.root(), {}, o);
  ASSERT_TRUE(up.check(true));
  EXPECT_FALSE(up.can_install());
  auto result = install(up);
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->empty());
  EXPECT_FALSE(fs::exists(temp / "Vantrel_Kurulum_1.5.0.tar.gz"));
  EXPECT_FALSE(unpacked_anything());
}

}  // namespace
}  // namespace vantrel
