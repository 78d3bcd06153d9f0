#pragma once
// The program's one HTTPS client: blocking calls meant for worker threads, each answering
// {status, body} with status 0 for every transport failure (no connection, time-out, certificate
// refused, stopped), so no outside service can throw into the meter. Certificates are always
// checked against the platform's store; a CA bundle can be added to it for the whole process so
// tests can trust a certificate of their own, but verification cannot be turned off. The client
// logs nothing: callers that log an address pass it through redact_url first.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel {

enum class HttpMethod { Get, Post };

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Largest answer body an ordinary request keeps; a longer one is a failure (status 0), so a
// misbehaving service cannot fill the memory. Downloads use http_stream, which has no such cap.
inline constexpr size_t HTTP_MAX_BODY = 32u << 20;

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url{};
  std::string user_agent{};  // sent as "User-Agent"; empty sends none
  HttpHeaders headers{};     // the call's own headers ("Content-Type", "Accept", "Authorization")
  std::string body{};        // bytes sent with a POST
  std::chrono::milliseconds timeout{15000};
  bool follow_redirects = false;  // a 3xx comes back as it is unless asked
  std::stop_token stop{};         // a stop request ends the call with status 0
  // A longer answer body ends the call with status 0 (ordinary requests; streams have none).
  size_t max_body = HTTP_MAX_BODY;
};

struct HttpResponse {
  int status = 0;    // the final HTTP status; 0 for a transport failure
  std::string body;  // the answer's bytes, or with status 0 the failure's description
};

// Runs the request and waits for the whole answer (at most `timeout` in all).
HttpResponse http_request(const HttpRequest& request);

HttpResponse http_get(std::string url, std::string user_agent, HttpHeaders headers = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(15),
                      bool follow_redirects = false);

// POST of `body` with "Content-Type" set to `content_type`.
HttpResponse http_post(std::string url, std::string body, std::string content_type,
                       std::string user_agent, HttpHeaders headers = {},
                       std::chrono::milliseconds timeout = std::chrono::seconds(15));

// Receives one block of a streamed body; the bytes are valid only during the call. Returning
// false stops the transfer: nothing more is read.
using HttpBlockFn = std::function<bool(std::string_view block)>;

struct HttpStreamResult {
  int status = 0;        // as for HttpResponse; stays the HTTP status when the callback stopped
  std::string error;     // transport failure, or "HTTP <status>" for an error status; else empty
  bool stopped = false;  // the callback returned false
  uint64_t bytes = 0;    // body bytes handed to the callback
};

// GET whose body goes block by block (each at most `block_size` bytes, at least 1024) to
// `on_block`, only for a successful (2xx) answer; an error status delivers no block. Here
// `timeout` bounds the connection and any stall of the transfer, not the whole download.
HttpStreamResult http_stream(const HttpRequest& request, size_t block_size,
                             const HttpBlockFn& on_block);

// CA bundle (a PEM file) trusted besides the platform's store, for every later request of the
// process. Empty clears it; while unset, the environment variable "VANTREL_CA_BUNDLE" names it.
void set_ca_bundle(std::string pem_path);
std::string ca_bundle();

// The bytes as UTF-8, each invalid sequence (its longest valid prefix) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// "application/x-www-form-urlencoded" text of the pairs in their order: UTF-8, unreserved bytes
// (letters, digits, "-._~") as they are, space as "+", everything else "%XX".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// Percent escapes ("%XX") decoded; a "%" not followed by two hex digits stays as it is, and "+"
// stays "+" (it is a space only in form bodies).
std::string percent_decode(std::string_view text);

// The address with its secrets hidden, for log lines: user information, the Telegram bot token
// path segment ("/bot<token>/"), the webhook token ("/webhooks/<id>/<token>") and the values of
// query keys that name a credential become "***".
std::string redact_url(std::string_view url);

}  // namespace vantrel
