/*
 * Runs the HTTP client against local HTTPS servers with their own test CA. Plain calls return a
 * status and a body; status 0 means that no usable answer came, and the body then holds the
 * reason. Streamed calls hand the body to a callback in blocks and report status, error and byte
 * count apart. Most tests set a route, make a call and then look at what the server recorded,
 * which also shows when a request never left the client. The CA bundle is a global setting, so the
 * fixture sets it before each test and resets it afterwards.
 */
#include "online/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fakes/https_server.hpp"
#include "platform/thread.hpp"

namespace vantrel {
namespace {

using fakes::FakeHttpsServer;
using fakes::FakeReply;
using namespace std::chrono_literals;

class HttpsTest : public ::testing::Test {
 protected:
  void SetUp() override { set_ca_bundle(fake.ca_file().string()); }
  void TearDown() override { set_ca_bundle(""); }

  FakeHttpsServer fake;
};

TEST_F(HttpsTest, GetCarriesTheCallersAgentAndHeaders) {
  fake.route("GET", "/api/v1/bosses", FakeReply{200, R"({"bosses":[]})"});
  // The fake records path and query apart, so the route is set without the query.
  const HttpResponse r = http_get(fake.url("/api/v1/bosses?server=2001"), "Vantrel/1.4.0",
                                  {{"Accept", "application/json"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"bosses":[]})");

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/api/v1/bosses");
  EXPECT_EQ(reqs[0].query, "server=2001");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantrel/1.4.0");
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
  EXPECT_TRUE(reqs[0].body.empty());
}

TEST_F(HttpsTest, PostSendsTheBodyBytesAsGiven) {
  fake.route("POST", "/api/v1/fights", FakeReply{201, "{\"id\":7}"});
  // Large enough that curl would otherwise ask for "100 Continue".
  const std::string body = std::string("a\0b\r\n\xff\xfe end", 11) + std::string(2 << 20, 'z');
  const HttpResponse r = http_post(fake.url("/api/v1/fights"), body, "application/octet-stream",
                                   "Vantrel/1.0", {{"Authorization", "Bearer t0ken"}});
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, "{\"id\":7}");

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  // EXPECT_EQ would print both bodies of more than 2 MiB on a mismatch.
  EXPECT_TRUE(reqs[0].body == body);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t0ken");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Vantrel/1.0");
  // A waiting "100 Continue" would stall uploads on servers that never send it.
  EXPECT_FALSE(reqs[0].has_header("Expect"));
}

TEST_F(HttpsTest, AnEmptyAgentSendsNoAgentHeader) {
  fake.route("GET", "/x", FakeReply{200, "ok"});
  EXPECT_EQ(http_get(fake.url("/x"), "").status, 200);
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].has_header("User-Agent"));
}

TEST_F(HttpsTest, ErrorStatusesComeBackWithTheirBodies) {
  struct Case {
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {{204, ""},
                                   {400, R"({"description":"Bad Request: chat not found"})"},
                                   {401, ""},
                                   {429, "slow down"},
                                   {500, "<html>oops</html>"}};
  for (const auto& c : cases) {
    // Sets the same route anew in each round, so the latest reply counts.
    fake.route("POST", "/s", FakeReply{c.status, c.body});
    const HttpResponse r = http_post(fake.url("/s"), "{}", "application/json", "Vantrel/1.0");
    // An error status is still an answer: status and body come through as sent, unlike a failed
    // transfer with its 0.
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body) << c.status;
  }
}

TEST_F(HttpsTest, AnAnswerOverTheCapIsAFailure) {
  // One byte over the limit. The server says 200, but the caller gets 0 and an error text, not a
  // shortened body.
  fake.route("GET", "/huge", FakeReply{200, std::string(HTTP_MAX_BODY + 1, 'x')});
  const HttpResponse r = http_get(fake.url("/huge"), "Vantrel/1.4.0");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body.find("larger"), std::string::npos) << r.body;
}

TEST_F(HttpsTest, RedirectsAreFollowedOnlyWhenAsked) {
  fake.route("GET", "/old",
             FakeReply{302, "moved", "text/plain", {{"Location", fake.url("/new")}}});
  fake.route("GET", "/new", FakeReply{200, "arrived", "text/plain"});

  const HttpResponse kept = http_get(fake.url("/old"), "Vantrel/1.4.0");
  EXPECT_EQ(kept.status, 302);
  EXPECT_EQ(kept.body, "moved");
  EXPECT_EQ(fake.requests().size(), 1u);

  // The last argument allows redirects. The fake has seen one request so far, and this call adds
  // two, so index 2 is the one for the new address.
  const HttpResponse followed = http_get(fake.url("/old"), "Vantrel/1.4.0", {}, 15s, true);
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "arrived");
  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].path, "/new");
  EXPECT_EQ(reqs[2].header("User-Agent"), "Vantrel/1.4.0");
}

TEST_F(HttpsTest, ARedirectNeverLeavesEncryption) {
  FakeHttpsServer plain({.tls = false});
  plain.route("GET", "/new", FakeReply{200, "in the clear", "text/plain"});
  fake.route("GET", "/old", FakeReply{302, "", "text/plain", {{"Location", plain.url("/new")}}});
  // Following is allowed here, yet the step from https to http is refused before the second server
  // hears of it. An http address given directly does work, as the last check shows.
  const HttpResponse r = http_get(fake.url("/old"), "Vantrel/1.4.0", {}, 15s, true);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.body.empty());
  EXPECT_TRUE(plain.requests().empty());
  // The plain fake does answer: the refusal is the client's.
  EXPECT_EQ(http_get(plain.url("/new"), "Vantrel/1.4.0").status, 200);
}

TEST_F(HttpsTest, RefusedCertificatesGiveStatusZero) {
  struct Case {
    const char* what;
    FakeHttpsServer::Options options;
    bool trust_its_ca;
  };
  // The first server's certificate comes from a CA that the bundle lacks. The second one's CA is
  // in the bundle, but its certificate names another host than the URL.
  const std::vector<Case> cases = {
      {"an unknown CA", {}, false},
      {"a certificate for another name", {{"other.example"}, {}}, true},
  };
  for (const auto& c : cases) {
    FakeHttpsServer other(c.options);
    other.route("GET", "/x", FakeReply{200, "should not arrive"});
    // Changes the bundle for this round only; the later rounds and the check after the loop set
    // their own.
    set_ca_bundle(c.trust_its_ca ? other.ca_file().string() : fake.ca_file().string());
    const HttpResponse r = http_get(other.url("/x"), "Vantrel/1.4.0");
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_FALSE(r.body.empty()) << c.what;
    // The handshake fails before any HTTP is spoken, so the server has no request to record.
    EXPECT_TRUE(other.requests().empty()) << c.what;
  }
  // Without the bundle only the platform's store counts, which knows no test CA.
  set_ca_bundle("");
  fake.route("GET", "/x", FakeReply{200, "should not arrive"});
  EXPECT_EQ(http_get(fake.url("/x"), "Vantrel/1.4.0").status, 0);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(HttpsTest, ATimeOutGivesStatusZeroInTime) {
  // The answer is held back for 30 seconds. Returning within 15 shows that the call did not wait
  // for it, with ample room for a slow machine above the 300 ms limit.
  fake.route("GET", "/slow", FakeReply{200, "late", "text/plain", {}, 30s});
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse r = http_get(fake.url("/slow"), "Vantrel/1.4.0", {}, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.body.find("timed out"), std::string::npos) << r.body;
  EXPECT_LT(took, 15s);
}

TEST_F(HttpsTest, AStopRequestEndsAWaitingCall) {
  fake.route("GET", "/slow", FakeReply{200, "late", "text/plain", {}, 30s});
  std::stop_source source;
  HttpRequest req;
  req.url = fake.url("/slow");
  req.stop = source.get_token();
  // Waits until the request has reached the server, so the stop falls in the middle of a waiting
  // call and not before it. The thread uses source by reference and is declared after it, so it is
  // joined before source goes away.
  std::jthread stopper = start_thread("stopper", {}, [&](std::stop_token) {
    if (fake.wait_for_requests(1)) source.request_stop();
  });
  const auto start = std::chrono::steady_clock::now();
  const HttpResponse r = http_request(req);
  EXPECT_EQ(r.status, 0);
  // The exact text tells a stop from a time-out, which also gives status 0.
  EXPECT_EQ(r.body, "stopped");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST_F(HttpsTest, TransportFailuresGiveStatusZero) {
  int closed_port;
  {
    FakeHttpsServer gone;
    // The port was in use a moment ago and is released when this server goes, so a connection to
    // it should be refused.
    closed_port = gone.port();
  }
  struct Case {
    const char* what;
    HttpRequest request;
  };
  std::vector<Case> cases;
  cases.push_back({"nothing listens", {.url = "https://127.0.0.1:" + std::to_string(closed_port)}});
  cases.push_back({"not an address", {.url = "not a url"}});
  cases.push_back({"another scheme", {.url = "file:///etc/passwd"}});
  // A line break would end the header early and turn the rest into a header of its own, so the
  // request is refused as a whole.
  cases.push_back(
      {"a line break in a header",
       {.url = fake.url("/x"), .headers = {{"Authorization", "Bearer a\r\nX-Evil: 1"}}}});
  cases.push_back({"a line break in the agent", {.url = fake.url("/x"), .user_agent = "a\nb"}});
  for (const auto& c : cases) {
    const HttpResponse r = http_request(c.request);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_FALSE(r.body.empty()) << c.what;
  }
  // The two cases that point at the fake's own address must fail before anything is sent.
  EXPECT_TRUE(fake.requests().empty());
}

// Fills n bytes so that lost or swapped blocks show. i * 131 alone repeats every 256 bytes, and
// blocks of 65536 would look alike; i / 7 moves on by 9362 or 9363 over such a block, which is no
// multiple of 256. For example, byte 7 is (917 + 1) & 0xff = 150.
std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

TEST_F(HttpsTest, AStreamDeliversTheWholeBodyInBoundedBlocks) {
  const std::string body = pattern(1 << 20);
  fake.route("GET", "/setup.exe", FakeReply{200, body, "application/octet-stream"});
  std::string got;
  size_t largest = 0;
  const HttpStreamResult r =
      http_stream({.url = fake.url("/setup.exe"), .user_agent = "Vantrel/1.4.0"}, 65536,
                  [&](std::string_view block) {
                    // The callback returns true to go on. The block is appended at once, so
                    // nothing depends on how long the view stays valid.
                    largest = std::max(largest, block.size());
                    got.append(block);
                    return true;
                  });
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_FALSE(r.stopped);
  EXPECT_EQ(r.bytes, body.size());
  EXPECT_TRUE(got == body);
  EXPECT_LE(largest, 65536u);
  EXPECT_GT(largest, 0u);
}

TEST_F(HttpsTest, AStreamStopsAtTheCap) {
  const size_t size = 4 << 20;
  const size_t cap = 300000;
  fake.route("GET", "/setup.exe", FakeReply{200, pattern(size), "application/octet-stream"});
  uint64_t count = 0;
  int calls_after_cap = 0;
  const HttpStreamResult r =
      http_stream({.url = fake.url("/setup.exe")}, 65536, [&](std::string_view block) {
        // Counts calls made after the callback has returned false; there must be none.
        if (count > cap) ++calls_after_cap;
        count += block.size();
        // The block that crosses the cap is still counted. With full blocks, four make 262144 and
        // the fifth 327680, which is over 300000, so the overshoot stays within one block.
        return count <= cap;
      });
  EXPECT_TRUE(r.stopped);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(calls_after_cap, 0);
  // The byte count includes the block on which the callback said stop.
  EXPECT_EQ(r.bytes, count);
  EXPECT_GT(count, cap);
  EXPECT_LE(count, cap + 65536);
}

TEST_F(HttpsTest, AStreamWithAnErrorStatusDeliversNothing) {
  fake.route("GET", "/missing", FakeReply{404, "not here", "text/plain"});
  int blocks = 0;
  const HttpStreamResult r = http_stream({.url = fake.url("/missing")}, 65536, [&](auto) {
    ++blocks;
    return true;
  });
  EXPECT_EQ(r.status, 404);
  // The body of an error page never reaches the callback, so it cannot end up in a file being
  // written. The error text names the status, and stopped stays false because the callback ended
  // nothing.
  EXPECT_EQ(r.error, "HTTP 404");
  EXPECT_EQ(blocks, 0);
  EXPECT_FALSE(r.stopped);

  // Without any answer the status is 0 and the reason is in error, as streams have no body to put
  // it in.
  const HttpStreamResult refused = http_stream({.url = "https://127.0.0.1:1/x", .timeout = 2s},
                                               65536, [](auto) { return true; });
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.error.empty());
}

TEST(FakeHttpsServerTest, ASecondServerCannotTakeAServedPort) {
  FakeHttpsServer first;
  ASSERT_TRUE(first.listening());
  // A port that is taken shows in listening(), not as an exception. If both could listen, requests
  // meant for the first might land at the second.
  FakeHttpsServer second({.port = first.port()});
  EXPECT_FALSE(second.listening());
}

}  // namespace
}  // namespace vantrel
