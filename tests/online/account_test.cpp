#include "online/account.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fakes/maker_service.hpp"
#include "online/service.hpp"
#include "platform/fake/credentials.hpp"
#include "platform/platform.hpp"
#include "shell/kinds.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::FakeMakerService;
using fakes::FakeReply;

struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](std::string_view s) {
      std::lock_guard lock(mu);
      lines.emplace_back(s);
    };
  }
  std::string all() {
    std::lock_guard lock(mu);
    std::string s;
    for (auto& l : lines) s += l + "\n";
    return s;
  }
};

FightSnapshot boss_fight(double duration, double dps, std::string cls = "Gladiator") {
  FightSnapshot s;
  s.start = 1700000000.4;
  s.duration = duration;
  s.boss = true;
  s.killed = true;
  s.npc = 2400012;
  s.target = "Boss";
  SnapshotRow me;
  me.id = 7;
  me.name = "Kılıççı";
  me.cls = class_from_key(cls);  // nothing for "?" and ""
  me.me = true;
  me.damage = 123456;
  me.dps = dps;
  SnapshotRow other;
  other.id = 8;
  other.name = "Someone";
  other.cls = CharClass::CLERIC;
  s.rows = {me, other};
  return s;
}

TEST(AccountRow, OnlyKilledBossFightsOfTwentySecondsWithAKnownCharacter) {
  struct Case {
    const char* what;
    FightSnapshot snap;
    int64_t server;
    std::string character;
    bool sent;
  };
  FightSnapshot not_killed = boss_fight(30, 1000);
  not_killed.killed = false;
  FightSnapshot no_npc = boss_fight(30, 1000);
  no_npc.npc.reset();
  FightSnapshot npc_zero = boss_fight(30, 1000);
  npc_zero.npc = 0;
  const Case cases[] = {
      {"exactly 20 s", boss_fight(20.0, 1000), 2001, "Kılıççı", true},
      {"19.9 s", boss_fight(19.9, 1000), 2001, "Kılıççı", false},
      {"class ?", boss_fight(30, 1000, "?"), 2001, "Kılıççı", false},
      {"class empty", boss_fight(30, 1000, ""), 2001, "Kılıççı", false},
      {"server unknown", boss_fight(30, 1000), 0, "Kılıççı", false},
      {"no character", boss_fight(30, 1000), 2001, "", false},
      {"not killed", not_killed, 2001, "Kılıççı", false},
      {"no npc", no_npc, 2001, "Kılıççı", false},
      {"npc 0", npc_zero, 2001, "Kılıççı", false},
  };
  for (const Case& c : cases) {
    auto row = Account::fight_payload(c.snap, c.snap.mine(), c.server, c.character,
                                      static_cast<int64_t>(c.snap.rows.size()));
    EXPECT_EQ(row.has_value(), c.sent) << c.what;
  }
  FightSnapshot s = boss_fight(30, 1000);
  EXPECT_FALSE(Account::fight_payload(s, nullptr, 2001, "Kılıççı", 2));
}

TEST(AccountRow, KeysRoundingAndTimes) {
  struct Case {
    double dps, duration;
    int64_t dps_sent;
    double duration_sent;
  };
  const Case cases[] = {{812.5, 63.25, 812, 63.2},
                        {813.5, 20.0, 814, 20.0},
                        {999.49, 45.35, 999, 45.4},
                        {0.5, 30.05, 0, 30.0}};
  for (const Case& c : cases) {
    FightSnapshot s = boss_fight(c.duration, c.dps);
    auto row = Account::fight_payload(s, s.mine(), 2001, "Kılıççı", 2);
    ASSERT_TRUE(row);
    std::vector<std::string> keys;
    for (auto& [k, v] : row->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "char", "cls", "boss", "dps", "damage",
                                              "duration", "killed", "party", "at", "version"}));
    EXPECT_EQ((*row)["dps"], c.dps_sent) << c.dps;
    EXPECT_DOUBLE_EQ((*row)["duration"].get<double>(), c.duration_sent) << c.duration;
    EXPECT_EQ((*row)["server"], 2001);
    EXPECT_EQ((*row)["char"], "Kılıççı");
    EXPECT_EQ((*row)["cls"], "Gladiator");
    EXPECT_EQ((*row)["boss"], 2400012);
    EXPECT_EQ((*row)["damage"], 123456);
    EXPECT_EQ((*row)["killed"], true);
    EXPECT_EQ((*row)["party"], 2);
    EXPECT_EQ((*row)["at"], static_cast<int64_t>(1700000000.4 + c.duration));
    EXPECT_EQ((*row)["version"], "1.4.0");
  }
}

class AccountService : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ca_bundle(service.server().ca_file().string());
    ASSERT_TRUE(set_site(service.origin()));
    service.add_account("ayse@example.com", "pa ss&wörd", "Ayşe");
  }
  void TearDown() override {
    set_site("");
    set_ca_bundle("");
  }
  FakeMakerService service;
  Lines log;
};

TEST_F(AccountService, SignInSendsTheFormAndKeepsTheToken) {
  Settings settings;
  Account acc(settings.root(), log.fn());
  EXPECT_FALSE(acc.logged_in());
  LoginResult r = acc.login("  ayse@example.com ", "pa ss&wörd");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "Ayşe");
  EXPECT_TRUE(acc.logged_in());
  EXPECT_FALSE(acc.ranking());
  settings.root().set("ranking", true);
  EXPECT_TRUE(acc.ranking());
  const Json data = acc.data();
  EXPECT_EQ(data["name"], "Ayşe");
  EXPECT_EQ(data["email"], "ayse@example.com");
  EXPECT_EQ(data["token"].get<std::string>().rfind("tok-", 0), 0u);

  const auto req = service.server().requests().back();
  EXPECT_EQ(req.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(req.header("User-Agent"), "Vantrel/1.4.0");
  // Field order, and the device text with the middle dot and at most 20 characters of the name.
  const std::string device = "Vantrel 1.4.0 \xC2\xB7 " + computer_name().substr(0, 20);
  EXPECT_EQ(req.body.rfind("email=ayse%40example.com&password=pa+ss%26w%C3%B6rd&device=", 0), 0u);
  ASSERT_EQ(service.logins().size(), 1u);
  EXPECT_EQ(service.logins()[0].device, device);
  EXPECT_EQ(Account::device_text(), device);

  acc.logout();
  EXPECT_FALSE(acc.logged_in());
  EXPECT_FALSE(settings.root().contains("account"));
  EXPECT_EQ(settings.root().value("ranking", true), false);
  EXPECT_EQ(log.all().find("tok-"), std::string::npos);
  EXPECT_EQ(log.all().find("wörd"), std::string::npos);
}

TEST_F(AccountService, SignInFailuresByCode) {
  struct Case {
    const char* what;
    std::optional<FakeReply> reply;
    std::string password;
    std::string text;
  };
  const Case cases[] = {
      {"wrong password", std::nullopt, "nope", "bad"},
      {"rate limited", FakeReply{429, R"({"detail":"slow down"})"}, "x", "many"},
      {"200 without a token", FakeReply{200, R"({"detail":"account locked"})"}, "x",
       "account locked"},
      {"200 without token or detail", FakeReply{200, R"({"name":"x"})"}, "x", "HTTP 200"},
      {"empty token", FakeReply{200, R"({"token":""})"}, "x", "HTTP 200"},
      {"server error", FakeReply{503, "<html>"}, "x", "HTTP 503"},
      {"error with detail", FakeReply{400, R"({"detail":"e-mail not confirmed"})"}, "x",
       "e-mail not confirmed"},
  };
  Settings settings;
  Account acc(settings.root(), log.fn());
  for (const Case& c : cases) {
    service.answer("/api/v1/auth/login", c.reply);
    LoginResult r = acc.login("ayse@example.com", c.password);
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
    EXPECT_FALSE(acc.logged_in()) << c.what;
  }
  service.answer("/api/v1/auth/login", std::nullopt);
  // Past its limit of failed attempts the service itself answers 429.
  service.set_login_limit(1);
  EXPECT_EQ(acc.login("ayse@example.com", "nope").text, "many");

  // Nothing listens: the transport's text.
  std::string gone;
  {
    FakeMakerService closed;
    gone = closed.origin();
  }
  Account offline(settings.root(), log.fn(), gone);
  LoginResult r = offline.login("ayse@example.com", "x");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.text.empty());
  EXPECT_NE(r.text, "bad");

  // An empty password or e-mail asks nothing.
  const size_t before = service.server().requests().size();
  EXPECT_FALSE(acc.login("ayse@example.com", "").ok);
  EXPECT_FALSE(acc.login("   ", "x").ok);
  EXPECT_EQ(service.server().requests().size(), before);
}

TEST_F(AccountService, SubmissionPostsTheRowAndA401SignsOut) {
  Settings settings;
  Account acc(settings.root(), log.fn());
  // Signed out: nothing is sent.
  FightSnapshot s = boss_fight(30, 1000);
  auto row = Account::fight_payload(s, s.mine(), 2001, "Kılıççı", 2);
  ASSERT_TRUE(row);
  acc.submit_async(*row);
  acc.wait_idle();
  EXPECT_TRUE(service.fights().empty());

  ASSERT_TRUE(acc.login("ayse@example.com", "pa ss&wörd").ok);
  const std::string token = acc.data()["token"];
  acc.submit_async(*row);
  acc.wait_idle();
  ASSERT_EQ(service.fights().size(), 1u);
  EXPECT_EQ(service.fights()[0].token, token);
  EXPECT_EQ(service.fights()[0].row, *row);
  EXPECT_EQ(acc.last_result(), "ok");
  const auto req = service.server().requests().back();
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  // Non-ASCII written as escapes.
  EXPECT_NE(req.body.find(R"("char":"K\u0131l\u0131\u00e7\u00e7\u0131")"), std::string::npos);

  settings.root().set("ranking", true);
  service.answer("/api/v1/fights", FakeReply{500, R"({"detail":"database down"})"});
  acc.submit_async(*row);
  acc.wait_idle();
  EXPECT_EQ(acc.last_result(), "database down");
  EXPECT_TRUE(acc.logged_in());
  service.answer("/api/v1/fights", std::nullopt);

  service.expire_tokens();
  acc.submit_async(*row);
  acc.wait_idle();
  EXPECT_EQ(acc.last_result(), "expired");
  EXPECT_FALSE(acc.logged_in());
  EXPECT_FALSE(acc.ranking());
  // The switch stays as it was; it counts again after the next sign-in.
  EXPECT_TRUE(settings.root().value("ranking", false));
  const size_t posts = service.server().requests().size();
  acc.submit_async(*row);
  acc.wait_idle();
  EXPECT_EQ(service.server().requests().size(), posts);

  const std::string lines = log.all();
  EXPECT_NE(lines.find("Sıralama: ok"), std::string::npos);
  EXPECT_NE(lines.find("Sıralama: expired"), std::string::npos);
  EXPECT_EQ(lines.find(token), std::string::npos);
  EXPECT_EQ(lines.find("tok-"), std::string::npos);
}

TEST_F(AccountService, TokenIsStoredProtectedAndReadBack) {
  const auto dir = test::make_temp_dir("account");
  auto protector = std::make_shared<FakeCredentialProtector>();
  std::string token;
  {
    Settings settings(dir / "ayarlar.json", protector);
    Account acc(settings.root());
    ASSERT_TRUE(acc.login("ayse@example.com", "pa ss&wörd").ok);
    token = acc.data()["token"];
    ASSERT_TRUE(settings.save());
  }
  const std::string file = test::slurp(dir / "ayarlar.json");
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_EQ(file.find("wörd"), std::string::npos);
  EXPECT_EQ(file.find("w\\u00f6rd"), std::string::npos);
  Settings again(dir / "ayarlar.json", protector);
  EXPECT_EQ(Account(again.root()).data()["token"], token);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
