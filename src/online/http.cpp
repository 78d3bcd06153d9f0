#include "online/http.hpp"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

namespace vantrel {
namespace {

std::mutex g_ca_mu;
std::optional<std::string> g_ca_bundle;  // unset: the environment decides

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
  for (size_t off = 0; off < n; off += t.block_size) {
    const size_t len = std::min(t.block_size, n - off);
    t.delivered += len;
    if (!(*t.on_block)(std::string_view(data + off, len))) {
      t.callback_stopped = true;
      return 0;
    }
  }
  return n;
}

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
  if (!store || X509_STORE_load_file(store, path.c_str()) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// Options every transfer shares. Returns an error text, or empty when all were taken.
std::string configure(CURL* c, Transfer& t, curl_slist** headers, char* errbuf) {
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
  if (r.method == HttpMethod::Post) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    set(CURLOPT_POSTFIELDS, r.body.data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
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

void set_ca_bundle(std::string pem_path) {
  std::lock_guard lock(g_ca_mu);
  g_ca_bundle = std::move(pem_path);
}

std::string ca_bundle() {
  {
    std::lock_guard lock(g_ca_mu);
    if (g_ca_bundle) return *g_ca_bundle;
  }
  const char* env = std::getenv("VANTREL_CA_BUNDLE");
  return env ? env : "";
}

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
  SlistPtr headers(raw_headers);
  if (!bad.empty()) return {0, bad};
  bool ok = curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS,
                             std::max<long>(1, static_cast<long>(request.timeout.count()))) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect_body) == 0;
  ok = ok && curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, static_cast<void*>(&t)) == 0;
  if (!ok) return {0, "the HTTP client refused an option"};

  const CURLcode code = curl_easy_perform(curl.get());
  if (t.too_large) return {0, "answer larger than " + std::to_string(request.max_body) + " bytes"};
  if (t.stop_requested) return {0, "stopped"};
  if (code != CURLE_OK) return {0, failure_text(code, errbuf)};
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0) return {0, "no HTTP status in the answer"};
  return {static_cast<int>(status), std::move(t.body)};
}

HttpResponse http_get(std::string url, std::string user_agent, HttpHeaders headers,
                      std::chrono::milliseconds timeout, bool follow_redirects) {
  HttpRequest r;
  r.url = std::move(url);
  r.user_agent = std::move(user_agent);
  r.headers = std::move(headers);
  r.timeout = timeout;
  r.follow_redirects = follow_redirects;
  return http_request(r);
}

HttpResponse http_post(std::string url, std::string body, std::string content_type,
                       std::string user_agent, HttpHeaders headers,
                       std::chrono::milliseconds timeout) {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = std::move(url);
  r.body = std::move(body);
  r.user_agent = std::move(user_agent);
  r.headers = std::move(headers);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.timeout = timeout;
  return http_request(r);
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
  if (code != CURLE_OK && !t.refused_status) {
    out.error = failure_text(code, errbuf);
    return out;
  }
  out.status = static_cast<int>(status);
  if (status < 200 || status > 299) out.error = "HTTP " + std::to_string(status);
  return out;
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length of the sequence and the allowed range of its second byte (Unicode table 3-7).
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += REPLACEMENT;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned char min = k == 1 ? lo : 0x80;
      const unsigned char max = k == 1 ? hi : 0xBF;
      if (c < min || c > max) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      // The longest valid prefix stands for one replacement; the offending byte starts anew.
      out += REPLACEMENT;
    }
    i += k;
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  auto encode = [](std::string& out, std::string_view s) {
    for (char ch : s) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += ch;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += HEX[c >> 4];
        out += HEX[c & 15];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(out, key);
    out += '=';
    encode(out, value);
  }
  return out;
}

std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_bot_token_segment(std::string_view seg) {
  if (seg.size() <= 3 || !starts_with_nocase(seg, "bot")) return false;
  return std::isdigit(static_cast<unsigned char>(seg[3])) || seg.find(':') != seg.npos ||
         lower(seg).find("%3a") != std::string::npos;
}

bool is_secret_key(std::string_view key) {
  static constexpr std::string_view WORDS[] = {"token", "key",  "secret",  "pass",      "pwd",
                                               "sig",   "auth", "session", "credential"};
  const std::string k = lower(percent_decode(key));
  return std::any_of(std::begin(WORDS), std::end(WORDS),
                     [&](std::string_view w) { return k.find(w) != std::string::npos; });
}

}  // namespace

std::string redact_url(std::string_view url) {
  std::string out;
  size_t pos = 0;
  const size_t scheme_end = url.find("://");
  if (scheme_end != url.npos && url.find_first_of("/?#") > scheme_end) {
    pos = scheme_end + 3;
    const size_t auth_end = std::min(url.find_first_of("/?#", pos), url.size());
    const std::string_view authority = url.substr(pos, auth_end - pos);
    out.append(url.substr(0, pos));
    const size_t at = authority.rfind('@');
    if (at != authority.npos) {
      out += "***";
      out.append(authority.substr(at));
    } else {
      out.append(authority);
    }
    pos = auth_end;
  }

  const size_t fragment = std::min(url.find('#', pos), url.size());
  const size_t query = std::min(url.find('?', pos), fragment);

  // Path: segment by segment, remembering the last two for the webhook form.
  std::string_view path = url.substr(pos, query - pos);
  std::vector<std::string_view> segs;
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    segs.push_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
    if (slash == path.npos) break;
    start = slash + 1;
  }
  for (size_t i = 0; i < segs.size(); ++i) {
    if (i > 0) out += '/';
    if (is_bot_token_segment(segs[i])) {
      out.append(segs[i].substr(0, 3));
      out += "***";
    } else if (i >= 2 && lower(segs[i - 2]) == "webhooks" && !segs[i].empty()) {
      out += "***";
    } else {
      out.append(segs[i]);
    }
  }

  if (query < fragment) {
    out += '?';
    std::string_view q = url.substr(query + 1, fragment - query - 1);
    size_t s = 0;
    while (true) {
      const size_t amp = q.find('&', s);
      const std::string_view item = q.substr(s, amp == q.npos ? q.npos : amp - s);
      const size_t eq = item.find('=');
      if (eq != item.npos && is_secret_key(item.substr(0, eq))) {
        out.append(item.substr(0, eq + 1));
        out += "***";
      } else {
        out.append(item);
      }
      if (amp == q.npos) break;
      out += '&';
      s = amp + 1;
    }
  }
  out.append(url.substr(fragment));
  return out;
}

}  // namespace vantrel
