/*
 * Sends notifications through a Notifier to a local FakeChatService and checks both what the calls
 * return and what the service received. The fixture trusts the fake's certificate first, then
 * make() writes the "notify" section and points Telegram at the fake, while Discord's address
 * comes from the section itself. A send whose last argument is true returns one result per
 * destination once the requests are done. Without it send returns an empty list, so those tests
 * wait on the fake before looking at its calls. Log lines gather in log_ under mu_, and the
 * failure tests search them for credentials.
 */
#include "outputs/notify.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/chat_service.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using fakes::FakeChatService;
using fakes::FakeReply;
using namespace std::chrono_literals;

// A PNG signature and bytes that trip naive form readers.
const std::string PNG("\x89PNG\r\n\x1a\n\0\0\r\n--\r\nIEND\xae", 22);

class NotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bundle is set by a free function, not on a notifier, so it has to be in place before the
    // first send and is set again in TearDown.
    set_ca_bundle(chat_.ca_file().string());
    dir_ = test::make_temp_dir("notify");
    card_ = dir_ / "kart_Kral Hydra.png";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement
    // and is complete before a test sends it.
    std::ofstream(card_, std::ios::binary) << PNG;
  }
  void TearDown() override {
    set_ca_bundle("");
    fs::remove_all(dir_);
  }

  // A notifier on the fake with the given "notify" section.
  std::unique_ptr<Notifier> make(Json section) {
    // The whole section is replaced before the Notifier takes its handle on it, so nothing from an
    // earlier make() in the same test is left in it.
    settings_.change([&](Json& doc) { doc["notify"] = std::move(section); });
    // The callback holds this, so a notifier must not outlive the fixture. The lock lets a line
    // arrive from another thread while log() copies the list.
    auto n = std::make_unique<Notifier>(settings_.section("notify"), [this](std::string_view l) {
      std::lock_guard lock(mu_);
      log_.emplace_back(l);
    });
    // Only Telegram needs redirecting, because its address is built from a base and the token; the
    // webhook already is a full address on the fake.
    n->set_telegram_base(chat_.telegram_base());
    return n;
  }
  Json both() const {
    return {{"tg_token", chat_.bot_token()},
            {"tg_chat", "-1001234567"},
            {"dc_webhook", chat_.webhook_url()}};
  }
  // Returns a copy, so callers can loop over it without holding the lock.
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }
  // No log line and no result text may show a credential.
  void expect_no_secret(const std::vector<SendResult>& results = {}) {
    // Only the part after the colon is searched for: with "123:abc" that is "abc", so a leak is
    // found even where the number before it was dropped. A token without a colon would be searched
    // for whole, since npos + 1 is 0.
    const std::string secret_part = chat_.bot_token().substr(chat_.bot_token().find(':') + 1);
    for (const std::string& l : log()) {
      EXPECT_EQ(l.find(secret_part), std::string::npos) << l;
      EXPECT_EQ(l.find(chat_.hook_token()), std::string::npos) << l;
    }
    for (const SendResult& r : results) {
      EXPECT_EQ(r.info.find(secret_part), std::string::npos) << r.info;
      EXPECT_EQ(r.info.find(chat_.hook_token()), std::string::npos) << r.info;
    }
  }

  FakeChatService chat_;
  Settings settings_;
  fs::path dir_, card_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

// A destination counts only when it is complete: a webhook, or a token together with a chat. With
// no valid switch, Death is off and the other kinds tried here are on, so {"death": 1} stays false
// and {"record": "no"} stays true.
TEST_F(NotifyTest, EnabledNeedsTheSwitchAndACompleteDestination) {
  const std::string hook = chat_.webhook_url();
  struct Case {
    const char* name;
    Json section;
    NotifyKind kind;
    bool want;
  };
  const std::vector<Case> cases = {
      {"only a webhook", {{"dc_webhook", hook}}, NotifyKind::BossKill, true},
      {"token without chat", {{"tg_token", "1:abc"}}, NotifyKind::BossKill, false},
      {"token and chat", {{"tg_token", "1:abc"}, {"tg_chat", "5"}}, NotifyKind::Record, true},
      {"nothing", Json::object(), NotifyKind::BossSoon, false},
      {"no events: death off", {{"dc_webhook", hook}}, NotifyKind::Death, false},
      {"no events: boss soon on", {{"dc_webhook", hook}}, NotifyKind::BossSoon, true},
      {"death switched on",
       {{"dc_webhook", hook}, {"events", {{"death", true}}}},
       NotifyKind::Death,
       true},
      {"record switched off",
       {{"dc_webhook", hook}, {"events", {{"record", false}}}},
       NotifyKind::Record,
       false},
      {"a switch that is no boolean keeps the default",
       {{"dc_webhook", hook}, {"events", {{"record", "no"}, {"death", 1}}}},
       NotifyKind::Record,
       true},
      {"the same for death",
       {{"dc_webhook", hook}, {"events", {{"death", 1}}}},
       NotifyKind::Death,
       false},
      {"a section that is no object", Json::array({1}), NotifyKind::BossKill, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(make(c.section)->enabled(c.kind), c.want);
  }
}

TEST_F(NotifyTest, ATestMessageReachesTelegramThenDiscordAsTheServicesExpect) {
  auto n = make(both());
  const std::vector<SendResult> results = n->send(
      std::nullopt, "⚔️ Kral Hydra öldü · 61 sn · DPS'in 12,345", std::nullopt, true);
  // The size is asserted, not merely expected, because the indexing below would run past the end
  // if a destination were missing.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "Telegram");
  EXPECT_TRUE(results[0].ok) << results[0].info;
  EXPECT_EQ(results[1].name, "Discord");
  EXPECT_TRUE(results[1].ok) << results[1].info;  // 204 without a body

  // The fake lists calls as they came in, so the indexes also prove that Telegram is served before
  // Discord.
  const auto calls = chat_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, "sendMessage");
  EXPECT_EQ(calls[0].chat_id, "-1001234567");
  EXPECT_EQ(calls[0].text, "⚔️ Kral Hydra öldü · 61 sn · DPS'in 12,345");
  EXPECT_EQ(calls[0].request.header("Content-Type"), "application/json");
  EXPECT_EQ(calls[1].call, "webhook");
  EXPECT_EQ(calls[1].text, "⚔️ Kral Hydra öldü · 61 sn · DPS'in 12,345");
  EXPECT_EQ(calls[1].username, "Vantrel");
  EXPECT_EQ(calls[1].request.header("Content-Type"), "application/json");
  for (const auto& c : calls) EXPECT_EQ(c.request.header("User-Agent"), "Vantrel/1.0");
  EXPECT_TRUE(log().empty());
}

TEST_F(NotifyTest, APictureGoesAsAFormWithTheCaptionCutForTelegramOnly) {
  auto n = make(both());
  struct Case {
    size_t chars;
    size_t caption, content;
  };
  // The limits are 1000 characters for the caption and 1900 for Discord's content. 1500 is
  // therefore cut for Telegram alone, 2000 for both, and 10 for neither.
  for (const Case& c : {Case{1500, 1000, 1500}, Case{2000, 1000, 1900}, Case{10, 10, 10}}) {
    SCOPED_TRACE(c.chars);
    std::string text;
    // One-byte and two-byte letters alternate, so 1000 characters are 1500 bytes. A limit counted
    // in bytes, or a cut inside a letter, would fail the comparisons below.
    for (size_t i = 0; i < c.chars; ++i) text += i % 2 ? "ş" : "a";
    // The fake keeps its calls from one case to the next, so this case's pair starts at the count
    // taken here.
    const size_t before = chat_.calls().size();
    const auto results = n->send(NotifyKind::BossKill, text, card_, true);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok && results[1].ok) << results[0].info << " / " << results[1].info;
    const auto calls = chat_.calls();
    ASSERT_EQ(calls.size(), before + 2);
    const auto& tg = calls[before];
    const auto& dc = calls[before + 1];
    EXPECT_EQ(tg.call, "sendPhoto");
    ASSERT_TRUE(tg.request.parts) << "not a form a standard reader accepts";
    EXPECT_EQ(tg.chat_id, "-1001234567");
    EXPECT_EQ(tg.text, first_chars(text, c.caption));
    EXPECT_EQ(char_count(tg.text), c.caption);
    ASSERT_TRUE(tg.file);
    EXPECT_EQ(tg.file->filename, "kart_Kral Hydra.png");
    EXPECT_EQ(tg.file->content_type, "image/png");
    // Compared inside EXPECT_TRUE so that a failure does not print the raw bytes.
    EXPECT_TRUE(tg.file->data == PNG);
    ASSERT_TRUE(dc.request.parts);
    EXPECT_EQ(char_count(dc.text), c.content);
    EXPECT_EQ(dc.text, first_chars(text, c.content));
    EXPECT_EQ(dc.username, "Vantrel");
    ASSERT_TRUE(dc.file);
    EXPECT_EQ(dc.file->name, "file");
    EXPECT_TRUE(dc.file->data == PNG);
  }
}

// A path that cannot be read turns the message into a plain one: sendMessage instead of sendPhoto,
// and no form for Discord.
TEST_F(NotifyTest, APictureThatIsNotThereLeavesTheTextAlone) {
  auto n = make(both());
  const auto results = n->send(NotifyKind::BossKill, "metin", dir_ / "yok.png", true);
  ASSERT_EQ(results.size(), 2u);
  const auto calls = chat_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, "sendMessage");
  EXPECT_FALSE(calls[1].request.parts);
  EXPECT_FALSE(calls[1].file);
}

TEST_F(NotifyTest, FailuresAreLoggedOncePerDestinationWithoutTheCredentials) {
  // An answer that quotes the request must not bring the token into the log either.
  const std::string echo = std::string(R"({"ok":false,"error_code":400,"description":")") +
                           "Bad Request: bot" + chat_.bot_token() + " " + std::string(400, 'x') +
                           "\"}";
  // The token stands near the start of the description and 400 filler characters follow it.
  // Cutting the reason to 300 characters therefore cannot hide the token by itself; it has to be
  // taken out.
  chat_.telegram_answer(FakeReply{400, echo});
  chat_.discord_answer(FakeReply{404, "", "text/plain"});
  auto n = make(both());
  const auto results = n->send(NotifyKind::Record, "🏆 Yeni rekor!", std::nullopt, true);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_EQ(char_count(results[0].info), 300u);
  EXPECT_NE(results[0].info.find("Bad Request: bot"), std::string::npos) << results[0].info;
  EXPECT_FALSE(results[1].ok);
  // With an empty body there is no description to quote, so the status alone is the reason.
  EXPECT_EQ(results[1].info, "HTTP 404");
  const auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  // The log repeats the result's reason word for word, so both places depend on the same masking.
  EXPECT_EQ(lines[0], "Telegram bildirimi gönderilemedi: " + results[0].info);
  EXPECT_EQ(lines[1], "Discord bildirimi gönderilemedi: HTTP 404");
  expect_no_secret(results);
}

TEST_F(NotifyTest, AServiceThatCannotBeReachedIsAFailureWithTheReason) {
  auto n = make(both());
  // Overrides the base that make() set. Port 1 on loopback normally has no listener, so the
  // connection is refused quickly instead of timing out.
  n->set_telegram_base("https://127.0.0.1:1");
  const auto r = n->telegram(chat_.bot_token(), "5", "x");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.info.empty());
  expect_no_secret({r});
}

TEST_F(NotifyTest, CredentialsThatWouldChangeTheRequestAreRefusedUnsent) {
  auto n = make(both());
  struct Case {
    const char* name;
    SendResult got;
  };
  // The calls run while the table is being built; the loop below only inspects their results.
  const std::vector<Case> cases = {
      {"a token with a path in it", n->telegram("123:abc/../../other", "5", "x")},
      {"a token with a space", n->telegram("123:abc def", "5", "x")},
      {"a webhook in the clear", n->discord("http://127.0.0.1/api/webhooks/1/secret-part", "x")},
      {"a webhook that is no address", n->discord("webhook", "x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.got.ok);
    EXPECT_FALSE(c.got.info.empty());
    EXPECT_EQ(c.got.info.find("secret-part"), std::string::npos);
  }
  // The base points at the fake, so a token that had slipped through would show up here. An empty
  // list means the refusal came before any request.
  EXPECT_TRUE(chat_.calls().empty());
  EXPECT_FALSE(n->telegram_find_chat("a/b"));
}

TEST_F(NotifyTest, TheChatIdIsTheNewestUpdateThatCarriesAChat) {
  auto n = make(both());
  struct Case {
    const char* name;
    std::string updates;
    std::optional<std::string> want;
  };
  // In the second case update 3 has a message without a chat and update 2 is an edited_message,
  // which is not considered, so the search goes back to update 1 and finds 42. The channel's id
  // does not fit in 32 bits and is expected as exact text.
  const std::vector<Case> cases = {
      {"a channel post last",
       R"({"ok":true,"result":[{"update_id":1,"message":{"chat":{"id":42}}},)"
       R"({"update_id":2,"channel_post":{"chat":{"id":-1009876543210}}}]})",
       "-1009876543210"},
      {"updates without a chat are passed over",
       R"({"ok":true,"result":[{"update_id":1,"message":{"chat":{"id":42}}},)"
       R"({"update_id":2,"edited_message":{"chat":{"id":7}}},{"update_id":3,"message":{}}]})",
       "42"},
      {"no updates", R"({"ok":true,"result":[]})", std::nullopt},
      {"not JSON", "<html>", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chat_.set_updates(c.updates);
    EXPECT_EQ(n->telegram_find_chat(chat_.bot_token()), c.want);
  }
  const auto calls = chat_.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().call, "getUpdates");
  EXPECT_EQ(calls.back().request.method, "GET");
  // Another bot's token is unknown to the service.
  EXPECT_FALSE(n->telegram_find_chat("999:unknown"));
}

TEST_F(NotifyTest, BackgroundSendsHonourTheSwitchesAndArrive) {
  Json section = both();
  section["events"] = {{"boss_soon", false}};
  auto n = make(section);
  // A switched-off kind and a queued send both return an empty list, so only the calls counted
  // below tell them apart.
  EXPECT_TRUE(n->send(NotifyKind::BossSoon, "Kral Hydra 5 dakika sonra").empty());
  EXPECT_TRUE(n->send(NotifyKind::Death, "💀 Öldün").empty());
  EXPECT_TRUE(n->send(NotifyKind::BossKill, "⚔️ Kral Hydra öldü", card_).empty());
  // Two calls are the single BossKill going to both destinations. wait_idle then lets the sends
  // finish, so the count and the log are final when they are read.
  ASSERT_TRUE(chat_.wait_for_calls(2));
  ASSERT_TRUE(n->wait_idle());
  const auto calls = chat_.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The loop asks the same of both calls, so it does not depend on which destination was reached
  // first.
  for (const auto& c : calls) {
    EXPECT_EQ(c.text, "⚔️ Kral Hydra öldü");
    ASSERT_TRUE(c.file);
    EXPECT_TRUE(c.file->data == PNG);
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(NotifyTest, ANotifierThatGoesEndsItsSendsUnderWay) {
  chat_.telegram_answer(FakeReply{200, "{}", "application/json", {}, 60s});
  const auto start = std::chrono::steady_clock::now();
  {
    auto n = make(both());
    n->send(NotifyKind::BossKill, "x");
    // Without this wait the notifier could be destroyed before the request is under way, and the
    // test would prove nothing.
    ASSERT_TRUE(chat_.wait_for_calls(1));
  }
  // The reply is set to take 60 s, so ending in under 30 s means the destructor broke the send off
  // instead of waiting for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace vantrel
