/*
 * Tests the client that asks OBS over WebSocket to save a replay clip, against a scripted peer on
 * a local port. The ObsRequest tests call the blocking request directly and check its result and
 * the frames the peer saw. The ClipSaverTest ones go through settings, the log and the callback,
 * where a save finishes in the background. What the peer or the saver recorded is therefore read
 * after waiting for it to finish.
 */
#include "outputs/clips.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/ws_stand_in.hpp"

namespace vantrel {
namespace {

using fakes::WsStandIn;

// Starts with the parenthesis that connect_failure() leaves open.
const std::string CONNECT_HINT = "). OBS açık mı, WebSocket sunucusu etkin mi?";

std::string connect_failure(std::string_view why) {
  return "OBS'e bağlanılamadı (" + std::string(why) + CONNECT_HINT;
}

TEST(ObsRequest, FailuresAgainstTheStandIn) {
  using H = WsStandIn::Handshake;
  using F = WsStandIn::Fault;
  using B = WsStandIn::BadAuth;
  struct Case {
    const char* name;
    WsStandIn::Script script;
    std::string password;
    ClipResult want;
  };
  // The wording tells how far the exchange got. Handshake failures carry the connection hint,
  // later transport errors start with "OBS hatası", and password problems have fixed texts. A
  // refusal shows the peer's comment or, without one, its code, such as "501".
  const std::vector<Case> cases = {
      {"not 101", {.handshake = H::Not101}, "", {false, connect_failure(OBS_HANDSHAKE_FAILED)}},
      {"wrong accept", {.handshake = H::WrongAccept}, "", {false, connect_failure(OBS_BAD_ACCEPT)}},
      {"closed before the header",
       {.handshake = H::CloseAtOnce},
       "",
       {false, connect_failure(OBS_CLOSED)}},
      {"password wanted", {.password = "pw-1234"}, "", {false, std::string(OBS_WANTS_PASSWORD)}},
      {"wrong password answered",
       {.password = "pw-1234", .bad_auth = B::OtherOp},
       "nope",
       {false, std::string(OBS_AUTH_FAILED)}},
      {"wrong password closed",
       {.password = "pw-1234", .bad_auth = B::Close4009},
       "nope",
       {false, std::string(OBS_AUTH_FAILED)}},
      {"close while waiting",
       {.fault = F::Close},
       "",
       {false, "OBS hatası: " + std::string(OBS_CLOSED)}},
      {"oversized frame",
       {.fault = F::Oversized},
       "",
       {false, "OBS hatası: OBS çerçevesi çok büyük (67108864 bayt)"}},
      {"refused with a comment",
       {.result = false, .comment = "Replay buffer is not active.", .code = 604},
       "",
       {false, "Replay buffer is not active."}},
      {"refused without a comment", {.result = false, .code = 501}, "", {false, "501"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WsStandIn peer(c.script);
    EXPECT_EQ(ClipSaver::request("127.0.0.1", peer.port(), c.password, "SaveReplayBuffer"), c.want);
    // Waits for the peer's side to end as well, so the client must not leave the connection
    // hanging after a failure.
    EXPECT_TRUE(peer.wait_connections_done(1));
  }
}

TEST(ObsRequest, NothingListeningFailsWithinTheTimeOut) {
  int port;
  {
    // The peer picks a port and releases it when the block ends, so the request then meets a port
    // where nothing listens.
    WsStandIn gone({});
    port = gone.port();
  }
  const auto t0 = std::chrono::steady_clock::now();
  ClipResult r = ClipSaver::request("127.0.0.1", port, "", "GetVersion");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(6));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.info, connect_failure("Connection refused"));
}

TEST(ObsRequest, ExchangeWithoutAndWithPassword) {
  {
    // A successful answer without a comment is reported as "ok".
    WsStandIn peer({.comment = std::nullopt});
    EXPECT_EQ(ClipSaver::request("127.0.0.1", peer.port(), "", "GetVersion"),
              (ClipResult{true, "ok"}));
    ASSERT_TRUE(peer.wait_connections_done(1));
    // Two messages are expected from the client: op 1 to identify itself, then op 6 with the
    // request.
    const auto got = peer.received();
    ASSERT_EQ(got.size(), 2u);
    // Identify carries nothing but the version without a password.
    EXPECT_EQ(got[0], (Json{{"op", 1}, {"d", {{"rpcVersion", 1}}}}));
    EXPECT_EQ(got[1]["op"], 6);
    EXPECT_EQ(got[1]["d"]["requestType"], "GetVersion");
    // Even without parameters an empty object is sent, not null and not a missing field.
    EXPECT_EQ(got[1]["d"]["requestData"], Json::object());
    const std::string id = got[1]["d"]["requestId"];
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // WebSocket requires a client to mask its frames, and a server may drop the connection if they
    // are not.
    EXPECT_TRUE(peer.text_frames_masked());
    EXPECT_TRUE(peer.saw_close());
  }
  {
    WsStandIn peer({.password = "pw-1234", .comment = "saved"});
    EXPECT_EQ(ClipSaver::request("127.0.0.1", peer.port(), "pw-1234", "SaveReplayBuffer"),
              (ClipResult{true, "saved"}));
    ASSERT_TRUE(peer.wait_connections_done(1));
    EXPECT_TRUE(peer.received().at(0)["d"].contains("authentication"));
  }
}

TEST(ObsRequest, PingEventsAndA126ByteAnswerWhileWaiting) {
  {
    WsStandIn peer({.fault = WsStandIn::Fault::Ping});
    EXPECT_TRUE(ClipSaver::request("127.0.0.1", peer.port(), "", "GetVersion").ok);
    ASSERT_TRUE(peer.wait_connections_done(1));
    // A pong has to return the payload of the ping, and the answer must still be found afterwards.
    EXPECT_EQ(peer.pongs(), std::vector<std::string>{"are-you-there"});
  }
  {
    // An event and someone else's answer come first; the wait goes on to ours.
    WsStandIn peer({.fault = WsStandIn::Fault::Events, .comment = "mine"});
    EXPECT_EQ(ClipSaver::request("127.0.0.1", peer.port(), "", "GetVersion"),
              (ClipResult{true, "mine"}));
  }
  {
    // 126 bytes is the smallest payload that does not fit the short length field of a WebSocket
    // frame, which ends at 125, so the length follows in two extra bytes. The comment is padded
    // with "a" to reach that size.
    WsStandIn peer({.result = false, .comment = "x", .answer_bytes = 126});
    ClipResult r = ClipSaver::request("127.0.0.1", peer.port(), "", "GetVersion");
    ASSERT_TRUE(peer.wait_connections_done(1));
    EXPECT_EQ(peer.last_answer_bytes(), 126u);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.info.substr(0, 2), "xa");
    EXPECT_EQ(r.info.find_first_not_of('a', 1), std::string::npos);
  }
}

// Makes savers from an "obs" settings block and collects their log lines. The lock is there
// because the log callback may run on another thread than the test. Savers are local to the tests,
// so they are gone before the members their callback uses.
class ClipSaverTest : public ::testing::Test {
 protected:
  ClipSaver make(Json obs) {
    settings_.change([&](Json& doc) { doc["obs"] = std::move(obs); });
    return ClipSaver(settings_.section("obs"), [this](std::string_view l) {
      std::lock_guard lock(mu_);
      log_.emplace_back(l);
    });
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu_);
    return log_;
  }

  Settings settings_;
  std::mutex mu_;
  std::vector<std::string> log_;
};

TEST_F(ClipSaverTest, SwitchedOffOpensNoConnection) {
  // The peer really listens on the configured port, so a connection made by mistake would be
  // counted.
  WsStandIn peer({});
  ClipSaver saver = make({{"enabled", false}, {"port", peer.port()}});
  bool called = false;
  saver.save("boss", [&](bool, const std::string&) { called = true; });
  // With nothing started the saver counts as idle at once, and the callback is not called even to
  // report a failure.
  EXPECT_TRUE(saver.wait_idle());
  EXPECT_FALSE(called);
  EXPECT_EQ(peer.connections(), 0);
  EXPECT_TRUE(log().empty());
}

TEST_F(ClipSaverTest, SaveLogsTheOutcomeAndCallsBack) {
  WsStandIn peer({});
  ClipSaver saver = make({{"enabled", true}, {"host", "127.0.0.1"}, {"port", peer.port()}});
  std::mutex m;
  std::vector<ClipResult> done;
  saver.save("boss", [&](bool ok, const std::string& info) {
    std::lock_guard lock(m);
    done.push_back({ok, info});
  });
  // Once idle, the callback has run and the log line is written, so both can be compared without
  // further waiting.
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_EQ(done, (std::vector<ClipResult>{{true, "ok"}}));
  EXPECT_EQ(log(), std::vector<std::string>{"OBS klip (boss): kaydedildi"});
  ASSERT_TRUE(peer.wait_connections_done(1));
  EXPECT_EQ(peer.received().at(1)["d"]["requestType"], "SaveReplayBuffer");
}

TEST_F(ClipSaverTest, FailureIsLoggedWithoutThePassword) {
  const std::string password = "S3cret-Obs-pw";
  WsStandIn peer({.password = "another-one", .bad_auth = WsStandIn::BadAuth::Close4009});
  // The password differs from the peer's, so the login fails and an error text is logged, where a
  // leak would show.
  ClipSaver saver = make({{"enabled", true}, {"port", peer.port()}, {"password", password}});
  saver.save("rekor");
  ASSERT_TRUE(saver.wait_idle());
  EXPECT_EQ(log(), (std::vector<std::string>{"OBS klip (rekor): " + std::string(OBS_AUTH_FAILED)}));
  for (const std::string& line : log()) EXPECT_EQ(line.find(password), std::string::npos);
}

TEST_F(ClipSaverTest, TestAsksForTheBufferStatusAndChecksThePortFirst) {
  WsStandIn peer({.comment = std::nullopt});
  ClipSaver saver = make({{"enabled", false}, {"port", peer.port()}});
  // The test runs whether or not clips are switched on.
  EXPECT_EQ(saver.test(), (ClipResult{true, "ok"}));
  ASSERT_TRUE(peer.wait_connections_done(1));
  EXPECT_EQ(peer.received().at(1)["d"]["requestType"], "GetReplayBufferStatus");

  // A port must be a whole number from 1 to 65535. Text such as "44a55" is not cut down to 44, nor
  // 4455.5 to 4455, and the message repeats the value as it was set.
  for (const auto& [port, why] : std::vector<std::pair<Json, std::string>>{
           {"44a55", "Port bir tam sayı değil: 44a55"},
           {4455.5, "Port bir tam sayı değil: 4455.5"},
           {70000, "Port 1 ile 65535 arasında olmalı: 70000"}}) {
    // The saver was made before this change, so it has to read the port from the settings at the
    // time of the call.
    settings_.change([&](Json& doc) { doc["obs"]["port"] = port; });
    EXPECT_EQ(saver.test(), (ClipResult{false, why}));
  }
  // Still the one connection from the first test() call: the bad ports were turned down before
  // connecting.
  EXPECT_EQ(peer.connections(), 1);
}

}  // namespace
}  // namespace vantrel
