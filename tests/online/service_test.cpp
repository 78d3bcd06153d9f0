#include "online/service.hpp"

#include <gtest/gtest.h>

#include "fakes/https_server.hpp"
#include "shell/json.hpp"

namespace vantrel {
namespace {

using fakes::FakeHttpsServer;
using fakes::FakeReply;

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ca_bundle(fake.ca_file().string());
    ASSERT_TRUE(set_site(fake.url() + "/"));
  }
  void TearDown() override {
    set_site("");
    set_ca_bundle("");
  }
  FakeHttpsServer fake;
};

TEST_F(ServiceTest, EveryCallNamesTheProgramAndSendsAsciiJson) {
  fake.route("GET", "/api/v1/bosses", FakeReply{200, R"({"bosses":[]})"});
  fake.route("POST", "/api/v1/crash", FakeReply{200, R"({"id":"T-1"})"});
  fake.route("POST", "/api/v1/reports", FakeReply{200, R"({"url":"u"})"});

  EXPECT_EQ(service_get("/api/v1/bosses?server=2001").status, 200);
  HttpResponse posted = service_post_json("/api/v1/crash", Json{{"note", "Şifacı öldü"}});
  EXPECT_EQ(posted.status, 200);
  EXPECT_EQ(posted.body, R"({"id":"T-1"})");
  EXPECT_EQ(service_post_form(service_url(SERVICE_REPORTS), {{"title", "x"}}, {}).status, 200);

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) EXPECT_EQ(r.header("User-Agent"), "Vantrel/1.4.0") << r.path;
  EXPECT_EQ(reqs[0].query, "server=2001");
  EXPECT_EQ(reqs[1].body, R"({"note":"\u015eifac\u0131 \u00f6ld\u00fc"})");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json; charset=utf-8");
  ASSERT_TRUE(reqs[2].parts.has_value());
}

TEST_F(ServiceTest, TransportFailureIsStatusZero) {
  // A port nothing listens on: the fake's, once it is gone.
  std::string origin;
  {
    FakeHttpsServer gone;
    origin = gone.url();
  }
  ASSERT_TRUE(set_site(origin));
  HttpResponse r = service_get("/api/v1/bosses");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.body.empty());
}

}  // namespace
}  // namespace vantrel
