/*
 * Runs a Presence against a FakeChatClient and checks the messages, the error codes and the
 * spacing between updates. SetUp points the search folders at a temporary one, so tests decide
 * whether a client is found by creating the fake before or after an update. Time comes from a
 * FakeClock moved by hand, which makes the spacing exact without sleeping. Settings are changed
 * through the section, and a running Presence sees them at its next update.
 */
#include "outputs/presence.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>

#include "fakes/chat_client.hpp"
#include "platform/fake/clock.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

using fakes::FakeChatClient;

// Every place the presence looks for the client points into one fresh folder, so no client on
// this machine answers in place of the stand-in.
class PresenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("presence");
    for (const char* name : VARS) {
      const char* v = std::getenv(name);
      // The text is copied before setenv can invalidate the pointer. An empty optional marks a
      // variable that was not set, so TearDown can unset it rather than leave it blank.
      saved_.emplace_back(v ? std::optional<std::string>(v) : std::nullopt);
      ::setenv(name, dir_.c_str(), 1);
    }
    doc_.root().set("discord", Json{{"enabled", true}, {"client_id", "1180000000000000000"}});
  }
  void TearDown() override {
    // saved_ is filled in the order of VARS, so one index serves both.
    for (size_t i = 0; i < VARS.size(); ++i) {
      if (saved_[i])
        ::setenv(VARS[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(VARS[i]);
    }
    std::filesystem::remove_all(dir_);
  }
  SettingsSection section() { return doc_.section("discord"); }
  std::unique_ptr<Presence> make() {
    return std::make_unique<Presence>(section(), LogFn{}, clock_);
  }

  static constexpr std::array<const char*, 4> VARS = {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"};
  std::filesystem::path dir_;
  std::vector<std::optional<std::string>> saved_;
  Settings doc_;
  // The fraction shows that the start time is cut to whole seconds: 1'700'000'000.75 is sent as
  // 1'700'000'000.
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(1'700'000'000.75);
};

TEST_F(PresenceTest, HandshakeThenActivityWithPidStartAndAssets) {
  FakeChatClient client(dir_);
  auto p = make();
  // One call connects, sends the handshake and then the activity, which is why two messages are
  // expected below.
  ASSERT_TRUE(p->update("Zindan", "Boss · 12.3K DPS"));
  EXPECT_EQ(p->error(), std::nullopt);

  const auto msgs = client.messages();
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].opcode, OP_HANDSHAKE);
  EXPECT_EQ(msgs[0].body, (Json{{"v", 1}, {"client_id", "1180000000000000000"}}));
  EXPECT_EQ(msgs[1].opcode, OP_FRAME);
  const Json& b = msgs[1].body;
  EXPECT_EQ(b["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(b["args"]["pid"], ::getpid());
  EXPECT_EQ(b["args"]["activity"], (Json{{"details", "Zindan"},
                                         {"state", "Boss · 12.3K DPS"},
                                         {"timestamps", {{"start", 1'700'000'000}}},
                                         {"assets", {{"large_text", "AION 2"}}}}));
  // The shape of a random UUID: version digit 4, and 8, 9, a or b at the head of the fourth group.
  EXPECT_TRUE(std::regex_match(
      b["nonce"].get<std::string>(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

  // The connection stays: the next update goes on it without a new handshake.
  clock_->advance(MIN_INTERVAL);
  ASSERT_TRUE(p->update("Zindan", "Dolaşıyor"));
  EXPECT_EQ(client.connections(), 1);
  EXPECT_EQ(client.activities().size(), 2u);
}

TEST_F(PresenceTest, ApplicationIdMustBeDigitsAndIsTrimmed) {
  FakeChatClient client(dir_);
  for (const char* bad : {"", "   ", "11800a0", "-1", "12 34"}) {
    section().set("client_id", bad);
    auto p = make();
    // Forced, and on a new Presence each time, so neither spacing nor an unchanged text can be the
    // cause of the refusal.
    EXPECT_FALSE(p->update("a", "b", true)) << bad;
    EXPECT_EQ(p->error(), "client_id") << bad;
  }
  // The id is checked before the client is looked for, so a bad one does not open a connection.
  EXPECT_EQ(client.connections(), 0);

  section().set("client_id", "  42 ");
  auto p = make();
  ASSERT_TRUE(p->update("a", "b"));
  EXPECT_EQ(client.messages().at(0).body["client_id"], "42");
}

TEST_F(PresenceTest, NoClientWaitsTheIntervalBeforeTryingAgain) {
  auto p = make();
  EXPECT_FALSE(p->update("a", "b"));
  EXPECT_EQ(p->error(), "no_discord");

  FakeChatClient client(dir_);
  // One second short of the interval the client is already there, yet zero connections show that
  // no attempt was made. The last second makes the difference.
  clock_->advance(MIN_INTERVAL - 1);
  EXPECT_FALSE(p->update("a", "b"));
  EXPECT_EQ(client.connections(), 0);
  clock_->advance(1);
  // The same pair as before still goes out, because a pair counts as unchanged only once it has
  // been sent.
  EXPECT_TRUE(p->update("a", "b"));
  EXPECT_EQ(p->error(), std::nullopt);
}

TEST_F(PresenceTest, RefusedHandshakeIsReported) {
  FakeChatClient client(dir_, 0, FakeChatClient::Handshake::REFUSE);
  auto p = make();
  EXPECT_FALSE(p->update("a", "b"));
  EXPECT_EQ(p->error(), "handshake");
  EXPECT_FALSE(p->connected());
  // The handshake alone: no activity follows a refusal.
  ASSERT_EQ(client.messages().size(), 1u);
  EXPECT_EQ(client.messages()[0].opcode, OP_HANDSHAKE);
}

TEST_F(PresenceTest, FindsTheClientOnALaterNumberInTheSandboxFolder) {
  // The refusing client at number 0 is tried and passed over. The search then goes on to number 3
  // in the subfolder, and the earlier refusal leaves no error behind.
  FakeChatClient refusing(dir_, 0, FakeChatClient::Handshake::REFUSE);
  FakeChatClient client(dir_ / "app" / "com.discordapp.Discord", 3);
  auto p = make();
  EXPECT_TRUE(p->update("a", "b"));
  EXPECT_EQ(p->error(), std::nullopt);
  EXPECT_EQ(refusing.connections(), 1);
  EXPECT_EQ(client.activities().size(), 1u);
}

TEST_F(PresenceTest, SpacingUnchangedPairsForceAndCut) {
  FakeChatClient client(dir_);
  auto p = make();
  ASSERT_TRUE(p->update("Zindan", "A"));
  clock_->advance(20);
  EXPECT_FALSE(p->update("Zindan", "A"));  // unchanged, however late
  // The clock goes back from 20 s to 10 s after the send, which is too early even for a changed
  // pair. Five more seconds make 15, and the same pair goes out.
  clock_->advance(-10);                    // now 10 s after the send
  EXPECT_FALSE(p->update("Zindan", "B"));
  clock_->advance(5);
  EXPECT_TRUE(p->update("Zindan", "B"));
  EXPECT_TRUE(p->update("Zindan", "B", true));  // forced: at once, even unchanged

  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "ş";
  EXPECT_TRUE(p->update(long_text, long_text, true));
  const auto acts = client.activities();
  // The four are A, B, the forced B and the long text; the two refused updates left nothing.
  ASSERT_EQ(acts.size(), 4u);
  EXPECT_EQ(acts[1].body["args"]["activity"]["state"], "B");
  const std::string cut = acts[3].body["args"]["activity"]["details"];
  EXPECT_EQ(cut, long_text.substr(0, 128 * 2));  // 128 characters of two bytes each
  EXPECT_EQ(acts[3].body["args"]["activity"]["state"], cut);
}

TEST_F(PresenceTest, SwitchingOffClosesAtTheNextUpdate) {
  FakeChatClient client(dir_);
  auto p = make();
  ASSERT_TRUE(p->update("a", "b"));
  section().set("enabled", false);
  // Forcing skips the spacing but not the switch.
  EXPECT_FALSE(p->update("a", "c", true));
  EXPECT_FALSE(p->connected());
  // The client reads the close after update has returned, so the test waits for it. It is the
  // third message, after the handshake and the activity.
  ASSERT_TRUE(client.wait_for_messages(3));
  EXPECT_EQ(client.messages()[2].opcode, OP_CLOSE);
  EXPECT_EQ(client.messages()[2].body, Json::object());
}

TEST_F(PresenceTest, ClientClosingIsAnErrorAndTheNextUpdateReconnects) {
  FakeChatClient client(dir_);
  auto p = make();
  ASSERT_TRUE(p->update("a", "b"));
  client.drop();
  EXPECT_FALSE(p->update("a", "c", true));
  ASSERT_TRUE(p->error().has_value());
  // The error has to be something other than the three fixed codes, since the connection was lost
  // after a good handshake. The wording itself is left open.
  EXPECT_THAT(*p->error(),
              ::testing::Not(::testing::AnyOf("client_id", "handshake", "no_discord")));
  EXPECT_FALSE(p->connected());

  // The clock has not moved, so only a forced update may try again at once.
  EXPECT_TRUE(p->update("a", "c", true));
  EXPECT_EQ(p->error(), std::nullopt);
  EXPECT_EQ(client.connections(), 2);
  EXPECT_EQ(client.activities().back().connection, 2);
}

}  // namespace
}  // namespace vantrel
