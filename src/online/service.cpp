/*
 * Holds the service's origin for the whole process and sends requests to it. service_get and
 * service_post_json append a path to that origin, while service_post_form takes a complete
 * address; all three return the raw response, which json_reply turns into a status and a JSON
 * body. Call set_site before the requests it should affect, as a path's address is built when the
 * call is made.
 */
#include "online/service.hpp"

#include <mutex>

#include "online/json.hpp"
#include "shell/version.hpp"

namespace vantrel {

namespace {
std::mutex g_mu;
std::string g_site;  // empty: SITE
}  // namespace

std::string site() {
  std::lock_guard lock(g_mu);
  return g_site.empty() ? std::string(SITE) : g_site;
}

bool set_site(std::string origin) {
  // rfind from position 0 is a prefix test. Empty passes, as it restores SITE.
  if (!origin.empty() && origin.rfind("https://", 0) != 0) return false;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::lock_guard lock(g_mu);
  g_site = std::move(origin);
  return true;
}

std::string service_url(std::string_view path) {
  // One copy serves both the test and the result, so a set_site() in between cannot mix two
  // origins.
  const std::string origin = site();
  return origin.empty() ? std::string() : origin + std::string(path);
}

std::string service_user_agent() { return std::string("Vantrel/") + VERSION; }

std::string ServiceReply::detail() const {
  if (!body.is_object()) return {};
  auto it = body.find("detail");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

ServiceReply json_reply(const HttpResponse& response) {
  ServiceReply r;
  if (response.status == 0) {
    r.body = Json{{"detail", utf8_lossy(response.body)}};
    return r;
  }
  const bool success = response.status >= 200 && response.status <= 299;
  Json parsed = response.body.empty() ? Json::object() : Json::parse(response.body, nullptr, false);
  if (parsed.is_discarded()) {
    // A 200 with an HTML page keeps status 0, while a 502 with one keeps 502 and an empty object.
    if (success) {
      r.body =
          Json{{"detail", "answer is not JSON (HTTP " + std::to_string(response.status) + ")"}};
      return r;
    }
    parsed = Json::object();
  }
  r.status = response.status;
  r.body = std::move(parsed);
  return r;
}

HttpResponse service_get(std::string_view path, HttpHeaders headers,
                         std::chrono::milliseconds timeout) {
  return http_get(service_url(path), service_user_agent(), std::move(headers), timeout);
}

HttpResponse service_post_json(std::string_view path, const Json& body, HttpHeaders headers,
                               std::chrono::milliseconds timeout) {
  return http_post(service_url(path), dump_json_ascii(body), "application/json; charset=utf-8",
                   service_user_agent(), std::move(headers), timeout);
}

HttpResponse service_post_form(const std::string& url,
                               const std::vector<std::pair<std::string, std::string>>& fields,
                               const std::vector<MultipartFile>& files,
                               std::chrono::milliseconds timeout) {
  MultipartForm form = multipart_form(fields, files);
  // The address is used as given. The content type carries the boundary that separates the parts
  // of this very body.
  return http_post(url, std::move(form.body), form.content_type, service_user_agent(), {}, timeout);
}

}  // namespace vantrel
