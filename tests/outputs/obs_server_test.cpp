/*
 * Starts the overlay's HTTP server on loopback and tests it with an HTTP client, with raw sockets
 * that misbehave, and through the system's socket table. For data requests the server calls the
 * fixture's provider, which copies state and adds the view that was asked for. The provider can
 * run on a server thread while a test changes state, so both sides take mu. The language is a
 * global setting: SetUp and TearDown set it to Turkish, and one test switches it while the server
 * runs.
 */
#include "outputs/obs_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "support/html_doc.hpp"

namespace vantrel {
namespace {

using namespace std::chrono_literals;

// A log that keeps its lines.
struct Lines {
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned function holds this, so a Lines object must stay in place and outlive the server
  // that logs to it.
  LogFn fn() {
    return [this](std::string_view s) {
      std::lock_guard lock(mu);
      lines.emplace_back(s);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return lines;
  }
};

class ObsServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before start, because the start line is logged in the current language and one test
    // compares it exactly.
    set_lang("tr");
    // Port 0 lets the system pick a free port, so parallel runs do not collide; the real number is
    // read back below.
    server = obs_server::start(
        [this](ViewKind view) {
          std::lock_guard lock(mu);
          views.push_back(view);
          // The view goes into a copy, so one request's view does not leak into state or the next
          // answer.
          Json s = state;
          s["view"] = view == ViewKind::AREA ? "area" : "live";
          return s;
        },
        0, log.fn());
    ASSERT_TRUE(server);
    port = server->port();
  }
  void TearDown() override {
    // Stopped first, while mu, state and log still exist, because the provider and the log
    // function use them.
    server.reset();
    set_lang("tr");
  }
  httplib::Result get(const std::string& path) {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(10, 0);
    return c.Get(path.c_str());
  }
  // Returns a descriptor that the caller must close, or -1 when the connection fails.
  int connect_raw() {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(s);
      return -1;
    }
    return s;
  }
  // A data request answered by the server within a generous limit.
  bool answers() {
    httplib::Client c("127.0.0.1", port);
    // The connection time is limited as well, so a server that has stopped accepting shows up as
    // false rather than as a hang.
    c.set_connection_timeout(10, 0);
    c.set_read_timeout(10, 0);
    auto r = c.Get("/data.json");
    return r && r->status == 200;
  }

  std::mutex mu;
  // 12.5 is exact in binary, so the tests can compare it with plain equality after a round trip
  // through JSON.
  Json state = Json{{"fight", nullptr}, {"now", 12.5}};
  std::vector<ViewKind> views;
  Lines log;
  std::unique_ptr<obs_server::Server> server;
  int port = 0;
};

// A query or one trailing slash leads to the same page, while a further path segment such as
// /meter/x is not found.
TEST_F(ObsServer, PagesDataAndTheNotFoundPage) {
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string page;  // "" for the 404 page and the data
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "meter"},
      {"/meter", 200, "text/html; charset=utf-8", "meter"},
      {"/meter/", 200, "text/html; charset=utf-8", "meter"},
      {"/meter?satir=3", 200, "text/html; charset=utf-8", "meter"},
      {"/zamanlayici", 200, "text/html; charset=utf-8", "zamanlayici"},
      {"/buff", 200, "text/html; charset=utf-8", "buff"},
      {"/ping/", 200, "text/html; charset=utf-8", "ping"},
      {"/favicon.ico", 404, "text/html; charset=utf-8", ""},
      {"/meter/x", 404, "text/html; charset=utf-8", ""},
      {"/data.json", 200, "application/json; charset=utf-8", ""},
  };
  for (const Case& c : cases) {
    auto r = get(c.path);
    ASSERT_TRUE(r) << c.path;
    EXPECT_EQ(r->status, c.status) << c.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store") << c.path;
    // The length header counts bytes, as body.size() does, so pages with Turkish letters match
    // too.
    EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(r->body.size())) << c.path;
    if (!c.page.empty()) {
      EXPECT_EQ(r->body, *obs_server::page_html(c.page)) << c.path;
    }
    if (c.status == 404) {
      test::HtmlDoc doc(r->body);
      EXPECT_EQ(doc.texts("//a/@href"),
                (std::vector<std::string>{"/meter", "/zamanlayici", "/buff", "/ping"}));
    }
  }
  // The meter page carries the class colour table; every page is one document with one script.
  for (std::string_view name : obs_server::PAGES) {
    test::HtmlDoc doc(*obs_server::page_html(name));
    EXPECT_EQ(doc.count("//script"), 1u) << name;
    EXPECT_EQ(doc.count("//style"), 1u) << name;
    EXPECT_EQ(doc.count("//div[@id='root']"), 1u) << name;
  }
  EXPECT_NE(obs_server::page_html("meter")->find(R"("Gladiator":"#e0a65a")"), std::string::npos);
  // The data document has no page of that name, so the lookup comes back empty.
  EXPECT_FALSE(obs_server::page_html("data"));
  // Only GET is served.
  httplib::Client c("127.0.0.1", port);
  auto posted = c.Post("/meter", "x", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_NE(posted->status, 200);
  // Requests are not logged: the start line alone.
  EXPECT_EQ(log.all(), std::vector<std::string>{
                           "OBS katmanı: http://127.0.0.1:" + std::to_string(port) + "/meter"});
}

TEST_F(ObsServer, DataDocumentFollowsTheViewAndTheLanguage) {
  {
    std::lock_guard lock(mu);
    state["fight"] = Json{{"target", "Kızıl <Ejder>"}, {"dps", std::nan("")}};
  }
  struct Case {
    std::string query, view;
  } cases[] = {{"", "live"},
               {"?gorunum=bolge", "area"},
               {"?gorunum=canli", "live"},
               {"?gorunum=", "live"},
               {"?gorunum=BOLGE", "live"}};
  // Only the exact lower-case "bolge" selects the area; an empty value or other capitals fall back
  // to live.
  for (const Case& c : cases) {
    auto r = get("/data.json" + c.query);
    ASSERT_TRUE(r);
    auto j = Json::parse(r->body);
    EXPECT_EQ(j["view"], c.view) << c.query;
    EXPECT_EQ(j["now"], 12.5);
  }
  auto r = get("/data.json");
  ASSERT_TRUE(r);
  // Non-ASCII as it is; a number JSON cannot hold as its text.
  EXPECT_NE(r->body.find("\"Kızıl <Ejder>\""), std::string::npos);
  auto j = Json::parse(r->body);
  EXPECT_EQ(j["fight"]["dps"], "nan");
  EXPECT_EQ(j["i18n"]["o_waiting"], "Dövüş bekleniyor…");
  EXPECT_EQ(j["i18n"]["boss_up"], "AYAKTA");
  EXPECT_EQ(j["i18n"].size(), 8u);
  EXPECT_EQ(j["classes"]["Gladiator"], "Gladyatör");
  EXPECT_EQ(j["classes"].size(), 8u);

  // The server is not restarted, so the labels have to be looked up for each request.
  set_lang("en");
  j = Json::parse(get("/data.json")->body);
  std::vector<std::pair<std::string, std::string>> texts;
  for (auto& [k, v] : j["i18n"].items()) texts.emplace_back(k, v.get<std::string>());
  // The order counts as well: sorted keys would put boss_up first, so the document has to keep the
  // order in which the labels were inserted.
  EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::string>>{
                       {"o_waiting", "Waiting for combat…"},
                       {"o_record", "Best"},
                       {"o_new_record", "▲ NEW RECORD"},
                       {"timers_title", "Field Bosses"},
                       {"timers_hint", "Open the world map (M) in game once"},
                       {"boss_up", "UP"},
                       {"buffs_label", "Buffs"},
                       {"cds_label", "Cooldowns"}}));
  EXPECT_EQ(j["classes"]["Gladiator"], "Gladiator");
  EXPECT_EQ(j["classes"]["Spiritmaster"], "Spiritmaster");
}

TEST_F(ObsServer, ListensOnLoopbackOnlyAndASecondServerOnThePortFails) {
  // The listening socket in the system's table: 127.0.0.1 and nothing wider.
  std::ifstream tcp("/proc/net/tcp");
  std::string line, local;
  char hex[8];
  // The table prints ports as four upper-case hex digits, so 8080 would be looked for as 1F90.
  std::snprintf(hex, sizeof hex, "%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream in(line);
    std::string sl, loc, rem, st;
    in >> sl >> loc >> rem >> st;
    // State 0A is a listening socket, which leaves out this test's own connections. The heading
    // line fails the same check.
    if (st == "0A" && loc.size() > 5 && loc.substr(loc.size() - 4) == hex) local = loc;
  }
  EXPECT_EQ(local, std::string("0100007F:") + hex);

  Lines second_log;
  auto second = obs_server::start([](ViewKind) { return Json::object(); }, port, second_log.fn());
  EXPECT_FALSE(second);
  ASSERT_EQ(second_log.all().size(), 1u);
  EXPECT_EQ(second_log.all()[0], "OBS sunucusu açılamadı (port " + std::to_string(port) +
                                     "): " + std::strerror(EADDRINUSE));
  // The first one goes on.
  EXPECT_TRUE(answers());
}

TEST_F(ObsServer, PeersThatMisbehaveDoNotStopTheOthers) {
  {
    // An answer of several megabytes, so it is still being written when the peer leaves.
    std::lock_guard lock(mu);
    // 8 << 20 is 8,388,608 bytes, more than the socket buffers are expected to take at once.
    state["big"] = std::string(8 << 20, 'x');
  }
  for (int i = 0; i < 3; ++i) {
    int s = connect_raw();
    ASSERT_GE(s, 0);
    const std::string req = "GET /data.json HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(s, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
    char buf[1024];
    pollfd p{s, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    // Receiving the first bytes proves that the answer has begun, so the reset below hits the
    // server in the middle of writing.
    ASSERT_GT(::recv(s, buf, sizeof buf, 0), 0);
    // Reset, not a polite close: the server's next write fails at once.
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(s);
  }
  EXPECT_TRUE(answers());
  {
    std::lock_guard lock(mu);
    // Taken out again so that the later answers() calls fetch a small document.
    state.erase("big");
  }

  // A request line of a megabyte.
  {
    int s = connect_raw();
    ASSERT_GE(s, 0);
    std::string req = "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    size_t sent = 0;
    // send may take only part of the megabyte, so the loop goes on from where the last call
    // stopped.
    while (sent < req.size()) {
      ssize_t k = ::send(s, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
      if (k <= 0) break;  // the server may hang up before reading it all
      sent += size_t(k);
    }
    std::string reply;
    char buf[4096];
    pollfd p{s, POLLIN, 0};
    // Ends when the server closes or resets the connection, or after 10 s without data.
    while (::poll(&p, 1, 10000) == 1) {
      ssize_t k = ::recv(s, buf, sizeof buf, 0);
      if (k <= 0) break;
      reply.append(buf, size_t(k));
    }
    ::close(s);
    // Refused as too long, or cut off: never served as a page.
    EXPECT_EQ(reply.find(" 200 "), std::string::npos) << reply.substr(0, 40);
  }
  EXPECT_TRUE(answers());

  // Five hundred connections that never send anything, held open while others come.
  std::vector<int> idle;
  // The server runs in this process too, so each connection can use two descriptors, about 1000 in
  // all. Raising the number needs a descriptor limit to match.
  for (int i = 0; i < 500; ++i) {
    int s = connect_raw();
    ASSERT_GE(s, 0) << i;
    idle.push_back(s);
  }
  // These requests come while all 500 are still open, so a server that gave each silent peer a
  // worker from a small pool would fail here.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(answers()) << i;
  for (int s : idle) ::close(s);
  EXPECT_TRUE(answers());
}

TEST(ObsServerData, NonFiniteNumbersBecomeText) {
  Json j = {{"a", std::numeric_limits<double>::infinity()},
            {"b", Json::array({-std::numeric_limits<double>::infinity(), 1.5, 2})},
            {"c", "Ş"}};
  // The replacement reaches into arrays, while finite numbers keep their form: 2 stays an integer
  // and Ş is not escaped.
  EXPECT_EQ(obs_server::dump_data(j), R"({"a":"inf","b":["-inf",1.5,2],"c":"Ş"})");
}

}  // namespace
}  // namespace vantrel
