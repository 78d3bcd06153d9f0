#pragma once
// The maker's web service: one HTTPS origin (the build setting VANTREL_SITE) for every feature
// that talks to it. Every request names the program ("Vantrel/" and its version), sends JSON as
// UTF-8 with non-ASCII characters escaped, and answers {status, body} with status 0 for a
// transport failure; nothing here throws at its callers.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "online/http.hpp"
#include "online/multipart.hpp"
#include "shell/json.hpp"
#include "shell/settings.hpp"

namespace vantrel {

// The origin as built, without a trailing slash; empty in a build without the service.
inline constexpr std::string_view SITE = VANTREL_SITE;

inline constexpr std::string_view SERVICE_REPORTS = "/api/v1/reports";
inline constexpr std::string_view SERVICE_PRODUCT_PAGE = "/p/vantrel";

// The origin in use: SITE, or the one set_site gave.
std::string site();
// Points every later request of the process at another HTTPS origin (a trailing "/" is dropped);
// empty goes back to SITE. False, and nothing changes, for anything that is not "https://...".
bool set_site(std::string origin);
// site() followed by `path`; "" while there is no service.
std::string service_url(std::string_view path);
// "Vantrel/" followed by the program version.
std::string service_user_agent();

inline constexpr std::chrono::milliseconds SERVICE_TIMEOUT{15000};
// The service's answers to calls are small objects; a longer one is a failure.
inline constexpr size_t SERVICE_REPLY_MAX = 256 * 1024;

// An answer read as JSON: a success with its body (an empty body is an empty object); an error
// status with its body when that is JSON, else an empty object; a transport failure or a success
// whose body is not JSON as status 0 with {"detail": the failure's text}.
struct ServiceReply {
  int status = 0;
  Json body = Json::object();
  // body["detail"] when it is a text, else "".
  std::string detail() const;
};
ServiceReply json_reply(const HttpResponse& response);

HttpResponse service_get(std::string_view path, HttpHeaders headers = {},
                         std::chrono::milliseconds timeout = SERVICE_TIMEOUT);
HttpResponse service_post_json(std::string_view path, const Json& body, HttpHeaders headers = {},
                               std::chrono::milliseconds timeout = SERVICE_TIMEOUT);
// A multipart form to a full address (callers may be handed another upload address).
HttpResponse service_post_form(const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::vector<MultipartFile>& files,
                               std::chrono::milliseconds timeout = SERVICE_TIMEOUT);

}  // namespace vantrel
