/*
 * Supplies the part of the HTTP client that needs no transport library: thin wrappers that fill an
 * HttpRequest and hand it to http_request, and text work on bytes, forms and addresses. The only
 * shared state is the process-wide CA bundle path, kept behind a mutex because requests may read
 * it from several threads. The text functions refuse no input: what they cannot interpret is
 * replaced or copied through.
 */
#include "online/http.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace vantrel {
namespace {

std::mutex g_ca_mu;
std::optional<std::string> g_ca_bundle;  // unset: the environment decides

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

void set_ca_bundle(std::string pem_path) {
  std::lock_guard lock(g_ca_mu);
  // An empty string still counts as set: after set_ca_bundle("") the environment is no longer
  // asked and ca_bundle() answers with an empty path.
  g_ca_bundle = std::move(pem_path);
}

// Returns a copy made under the lock, so a later set_ca_bundle cannot change the path a caller
// already holds.
std::string ca_bundle() {
  {
    std::lock_guard lock(g_ca_mu);
    if (g_ca_bundle) return *g_ca_bundle;
  }
  const char* env = std::getenv("VANTREL_CA_BUNDLE");
  return env ? env : "";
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
    // The narrowed second bytes keep out overlong forms (E0 below A0, F0 below 90), surrogates (ED
    // above 9F) and values past U+10FFFF (F4 above 8F).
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
    // Stray continuation bytes, C0, C1 and F5 to FF can begin no sequence; each becomes its own
    // replacement.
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
    // k is at least 1, so the loop always advances. E2 82 41 stops at k = 2: one replacement, then
    // 41 is read afresh as "A".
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
    // A written pair leaves at least "=" behind, so a non-empty `out` means a pair came before.
    // {"a b", "1&2"} gives "a+b=1%262".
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
        // Steps over the two digits; the result is not decoded again, so "%2541" gives "%41" and
        // not "A".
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
  // "bot" must be followed by a digit, or by a colon (plain or escaped) further on: "bot12:ab" is
  // hidden, while "bottle" stays readable.
  if (seg.size() <= 3 || !starts_with_nocase(seg, "bot")) return false;
  return std::isdigit(static_cast<unsigned char>(seg[3])) || seg.find(':') != seg.npos ||
         lower(seg).find("%3a") != std::string::npos;
}

bool is_secret_key(std::string_view key) {
  static constexpr std::string_view WORDS[] = {"token", "key",  "secret",  "pass",      "pwd",
                                               "sig",   "auth", "session", "credential"};
  // Matching is by substring on the decoded lower-case key: "Access%5FToken" is caught, and so is
  // "monkey", because of "key".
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
    // The last "@" ends the user information, so "u:p@q@host" becomes "***@host" with no piece of
    // the password left.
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
  // Capped by the fragment, because a "?" after "#" starts no query; query == fragment therefore
  // means there is none.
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
      // "/webhooks/12/abc" splits into "", "webhooks", "12" and "abc", so the token at index 3
      // finds "webhooks" at index 1 and the id stays visible.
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
      // An item without "=" has no value to hide and is copied whole; "token=abc" keeps its key as
      // written and becomes "token=***".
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
