/*
 * Carries out requests with libcurl, one easy handle per call, blocking until the transfer ends.
 * Both entry points fill a Transfer, let configure set the shared options and headers, add their
 * own limits and body callback, then run curl_easy_perform. A callback can only tell curl to
 * abort, so it records the reason in the Transfer, and that flag is weighed before curl's own
 * error code. The request, Transfer, header list and error buffer must stay in place until
 * curl_easy_perform returns, since curl holds pointers into them.
 */
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "online/http.hpp"

namespace vantrel {
namespace {

// Threads may race to the first request, yet curl is initialised once. A failed start is
// remembered and not tried again.
bool curl_ready() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
  return ok;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// State shared by the callbacks of one transfer.
struct Transfer {
  const HttpRequest* request = nullptr;
  std::string ca_path;
  // Ordinary requests.
  std::string body;
  bool too_large = false;
  // Streams.
  CURL* curl = nullptr;
  const HttpBlockFn* on_block = nullptr;
  size_t block_size = 0;
  uint64_t delivered = 0;
  bool callback_stopped = false;
  bool refused_status = false;
  bool stop_requested = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  // Tested before the append, so the body never exceeds max_body; one that fits exactly is kept.
  // Answering less than n makes curl end with a write error.
  if (t.body.size() + n > t.request->max_body) {
    t.too_large = true;
    return 0;
  }
  t.body.append(data, n);
  return n;
}

size_t stream_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    t.refused_status = true;
    return 0;
  }
  // With n = 2500 and a block size of 1024 the callback gets 1024, 1024 and 452 bytes. A block
  // size of 0 would never advance; http_stream sets at least 1024.
  for (size_t off = 0; off < n; off += t.block_size) {
    const size_t len = std::min(t.block_size, n - off);
    // Counted before the call, so the block at which the callback stops is included in `bytes`.
    t.delivered += len;
    if (!(*t.on_block)(std::string_view(data + off, len))) {
      t.callback_stopped = true;
      return 0;
    }
  }
  return n;
}

// curl calls this regularly, also while no data moves, so a stop request ends a stalled transfer
// too; a non-zero answer aborts it. It runs only because configure sets CURLOPT_NOPROGRESS to 0.
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.request->stop.stop_requested()) {
    t.stop_requested = true;
    return 1;
  }
  return 0;
}

// Adds the configured bundle to the store that curl filled from the platform's certificates.
CURLcode add_ca_bundle(CURL*, void* ssl_ctx, void* user) {
  const auto& path = static_cast<Transfer*>(user)->ca_path;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  // Loading adds to the store and takes nothing away. A bundle that cannot be read fails the
  // connection rather than being passed over.
  if (!store || X509_STORE_load_file(store, path.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Options every transfer shares. Returns an error text, or empty when all were taken.
std::string configure(CURL* c, Transfer& t, curl_slist** headers, char* errbuf) {
  // The list in `*headers` belongs to the caller even when an error text comes back, so it must be
  // freed in both cases.
  const HttpRequest& r = *t.request;
  // An empty or relative address (a service this build has none of) fails here, before any
  // name lookup.
  if (r.url.rfind("https://", 0) != 0 && r.url.rfind("http://", 0) != 0)
    return "no address to send to";
  if (has_line_break(r.user_agent)) return "invalid User-Agent header";
  for (const auto& [name, value] : r.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) ||
        name.find(':') != std::string::npos) {
      return "invalid request header";
    }
    // curl drops a header given as "Name:"; "Name;" sends it empty.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(*headers, line.c_str());
    if (!next) return "out of memory";
    *headers = next;
  }
  if (r.method == HttpMethod::Post) {
    // Without this curl waits for a "100 Continue" that many servers never send.
    curl_slist* next = curl_slist_append(*headers, "Expect:");
    if (!next) return "out of memory";
    *headers = next;
  }

  const bool https = starts_with_nocase(r.url, "https://");
  bool ok = true;
  // After the first refusal the remaining options are skipped and `ok` stays false, so one test at
  // the end is enough. curl_easy_setopt is variadic: numbers must be passed as long or curl_off_t,
  // hence the 1L.
  auto set = [&](CURLoption opt, auto value) { ok = ok && curl_easy_setopt(c, opt, value) == 0; };
  set(CURLOPT_ERRORBUFFER, errbuf);
  set(CURLOPT_URL, r.url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect may never take an encrypted request to plain HTTP.
  set(CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
  set(CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!t.ca_path.empty()) {
    set(CURLOPT_SSL_CTX_FUNCTION, &add_ca_bundle);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t));
  }
  if (!r.user_agent.empty()) set(CURLOPT_USERAGENT, r.user_agent.c_str());
  if (*headers) set(CURLOPT_HTTPHEADER, *headers);
  // curl keeps only a pointer to the body, so the request must outlive the transfer. The explicit
  // size lets a body with zero bytes go out whole.
  if (r.method == HttpMethod::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  // curl reads 0 as its own default limit, so a timeout of zero or less becomes 1 ms.
  const long timeout_ms = std::max<long>(1, static_cast<long>(r.timeout.count()));
  set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &check_stop);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  if (!ok) return "the HTTP client refused an option";
  return {};
}

std::string failure_text(CURLcode code, const char* errbuf) {
  return errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(code));
}

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
  if (!curl_ready()) return {0, "the HTTP client could not start"};
  CurlPtr curl(curl_easy_init());
  if (!curl) return {0, "the HTTP client could not start"};
  Transfer t;
  t.request = &request;
  t.ca_path = ca_bundle();
  curl_slist* raw_headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string bad = configure(curl.get(), t, &raw_headers, errbuf);
  // Takes the list over before `bad` is looked at, so that a half-built one is freed on the early
  // return.
  SlistPtr headers(raw_headers);
  if (!bad.empty()) return {0, bad};
  // This limit covers the whole call, connecting included; http_stream leaves it out and bounds
  // stalls instead.
  bool ok = curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                             std::max<long>(1, static_cast<long>(request.timeout.count()))) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect_body) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, static_cast<void*>(&t)) == 0;
  if (!ok) return {0, "the HTTP client refused an option"};

  const CURLcode code = curl_easy_perform(curl.get());
  // collect_body and check_stop make curl end with an error, so their flags must be read before
  // `code` to give the true reason.
  if (t.too_large) return {0, "answer larger than " + std::to_string(request.max_body) + " bytes"};
  if (t.stop_requested) return {0, "stopped"};
  if (code != CURLE_OK) return {0, failure_text(code, errbuf)};
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) return {0, "no HTTP status in the answer"};
  return {static_cast<int>(status), std::move(t.body)};
}

HttpStreamResult http_stream(const HttpRequest& request, size_t block_size,
                             const HttpBlockFn& on_block) {
  HttpStreamResult out;
  if (!curl_ready()) {
    out.error = "the HTTP client could not start";
    return out;
  }
  CurlPtr curl(curl_easy_init());
  if (!curl) {
    out.error = "the HTTP client could not start";
    return out;
  }
  Transfer t;
  t.request = &request;
  t.ca_path = ca_bundle();
  t.curl = curl.get();
  t.on_block = &on_block;
  // curl hands over at most its buffer, which it keeps between these bounds.
  t.block_size = std::clamp<size_t>(block_size, 1024, CURL_MAX_READ_SIZE);
  curl_slist* raw_headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string bad = configure(curl.get(), t, &raw_headers, errbuf);
  SlistPtr headers(raw_headers);
  if (!bad.empty()) {
    out.error = std::move(bad);
    return out;
  }
  // A stall of the whole time-out ends the download; a slow but moving one goes on.
  const long stall_s = std::max<long>(
      1, static_cast<long>(std::chrono::ceil<std::chrono::seconds>(request.timeout).count()));
  // Less than 1 byte per second for stall_s seconds counts as a stall. curl takes whole seconds,
  // so 1500 ms is rounded up to 2 s.
  bool ok = curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, stall_s) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_BUFFERSIZE, static_cast<long>(t.block_size)) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &stream_body) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, static_cast<void*>(&t)) == 0;
  if (!ok) {
    out.error = "the HTTP client refused an option";
    return out;
  }

  const CURLcode code = curl_easy_perform(curl.get());
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  out.bytes = t.delivered;
  if (t.callback_stopped) {
    out.status = static_cast<int>(status);
    out.stopped = true;
    return out;
  }
  if (t.stop_requested) {
    out.error = "stopped";
    return out;
  }
  // A refusal by stream_body shows up as a write error, which must fall through to be reported as
  // an HTTP status and not as a transport failure.
  if (code != CURLE_OK && !t.refused_status) {
    out.error = failure_text(code, errbuf);
    return out;
  }
  out.status = static_cast<int>(status);
  // Tested again because an error answer without a body never reaches stream_body. A 404 gives
  // status 404 and "HTTP 404".
  if (status < 200 || status > 299) out.error = "HTTP " + std::to_string(status);
  return out;
}

}  // namespace vantrel
