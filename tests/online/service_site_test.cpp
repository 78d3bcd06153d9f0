#include <gtest/gtest.h>

#include "online/http.hpp"
#include "online/service.hpp"

namespace vantrel {
namespace {

TEST(ServiceSite, OnlyHttpsOriginsAreTaken) {
  EXPECT_EQ(site(), std::string(SITE));
  EXPECT_TRUE(SITE.empty() || SITE.rfind("https://", 0) == 0);
  EXPECT_FALSE(set_site("http://127.0.0.1:1"));
  EXPECT_EQ(site(), std::string(SITE));
  EXPECT_TRUE(set_site("https://example.test//"));
  EXPECT_EQ(service_url("/p/vantrel"), "https://example.test/p/vantrel");
  EXPECT_TRUE(set_site(""));
  EXPECT_EQ(site(), std::string(SITE));
  EXPECT_EQ(service_user_agent(), "Vantrel/1.4.0");
}

// A build without the service sends nothing and offers none of its pages; the call fails at once,
// before any name lookup.
TEST(ServiceSite, WithoutAnOriginNothingIsSent) {
  if (!SITE.empty()) GTEST_SKIP() << "this build has a service origin";
  ASSERT_TRUE(set_site(""));
  EXPECT_EQ(service_url("/p/vantrel"), "");
  HttpResponse r = service_get("/api/v1/bosses");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.body, "no address to send to");
}

}  // namespace
}  // namespace vantrel
