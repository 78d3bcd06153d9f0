/*
 * Drives the account client against a fake service that speaks the real requests over a local
 * connection: signing in, sending ranking rows and storing the token. Sign-in puts the account
 * into the settings tree passed to the client, and the later calls depend on it, since a
 * signed-out client sends nothing. Submissions run in the background, so each one is followed by
 * wait_idle before its result is read. The tests look at both ends, the client's answers and the
 * requests the service received.
 */
#include "online/account.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "fakes/maker_service.hpp"
#include "online/account_fight.hpp"
#include "online/service.hpp"
#include "platform/fake/credentials.hpp"
#include "platform/platform.hpp"
#include "shell/kinds.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::FakeMakerService;
using fakes::FakeReply;
using test::boss_fight;

// Collects log lines behind a mutex, because a submission may log from another thread. The
// function from fn() points back to this object, which therefore has to outlive each account that
// uses it.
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

class AccountService : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle makes the client accept the fake server's certificate. It and the site are
    // process-wide, so TearDown clears both.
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
  // Signing in alone does not turn the ranking on; it takes the account and the switch together.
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
  // The spaces around the e-mail are gone, while the password goes out unchanged in form encoding:
  // the space as +, & as %26 and ö as its two UTF-8 bytes.
  EXPECT_EQ(req.body.rfind("email=ayse%40example.com&password=pa+ss%26w%C3%B6rd&device=", 0), 0u);
  ASSERT_EQ(service.logins().size(), 1u);
  EXPECT_EQ(service.logins()[0].device, device);
  EXPECT_EQ(Account::device_text(), device);

  acc.logout();
  EXPECT_FALSE(acc.logged_in());
  EXPECT_FALSE(settings.root().contains("account"));
  // The default asked for is true, so false proves that signing out wrote the switch and did not
  // just drop it.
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
  // The token decides, not the status: a 200 without one is a failure. A wrong password and a 429
  // have fixed texts, the latter even over the service's own detail. Otherwise the detail is
  // shown, and without a readable one the status, as in "HTTP 503". An entry without a reply lets
  // the fake service answer by its own rules.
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
    // The service is gone at the end of the block, so its address is left with nobody listening.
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
  // An unchanged request count shows that the empty fields were caught before anything was sent;
  // blanks alone count as an empty e-mail.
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
  // The submission returns before its work is done; without this wait the checks below would race
  // with it.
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
  // An error other than 401 becomes the last result and leaves the account signed in.
  service.answer("/api/v1/fights", FakeReply{500, R"({"detail":"database down"})"});
  acc.submit_async(*row);
  acc.wait_idle();
  EXPECT_EQ(acc.last_result(), "database down");
  EXPECT_TRUE(acc.logged_in());
  service.answer("/api/v1/fights", std::nullopt);

  // The service now refuses the token the client still holds. The client drops the account, but
  // unlike logout() it leaves the ranking switch alone.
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
  // The results are logged, the token is not.
  EXPECT_EQ(lines.find(token), std::string::npos);
  EXPECT_EQ(lines.find("tok-"), std::string::npos);
}

TEST_F(AccountService, TokenIsStoredProtectedAndReadBack) {
  const auto dir = test::make_temp_dir("account");
  auto protector = std::make_shared<FakeCredentialProtector>();
  std::string token;
  {
    // Both Settings objects share one protector, so the second can read what the first protected.
    // The first is saved explicitly and gone before the file is examined.
    Settings settings(dir / "ayarlar.json", protector);
    Account acc(settings.root());
    ASSERT_TRUE(acc.login("ayse@example.com", "pa ss&wörd").ok);
    token = acc.data()["token"];
    ASSERT_TRUE(settings.save());
  }
  const std::string file = test::slurp(dir / "ayarlar.json");
  // The file is searched as raw text, for the password both in UTF-8 and as a JSON escape, since
  // either spelling would give it away.
  EXPECT_EQ(file.find(token), std::string::npos);
  EXPECT_EQ(file.find("wörd"), std::string::npos);
  EXPECT_EQ(file.find("w\\u00f6rd"), std::string::npos);
  Settings again(dir / "ayarlar.json", protector);
  EXPECT_EQ(Account(again.root()).data()["token"], token);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
