// The HTTPS client on Windows: WinHTTP, whose certificate checks use the system's store and
// cannot be turned off here. A CA bundle of the caller's is not supported by WinHTTP: with one
// set, requests fail rather than trust less or more than asked.

#include "online/http.hpp"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>

#include "platform/windows/wide.hpp"

namespace vantrel {

namespace {

// Sole owner of one WinHTTP handle. Copying is deleted because two owners would close the same
// handle twice. The handle stays reachable so that a caller can set it to null once a stop
// callback has closed it.
struct Internet {
  HINTERNET h = nullptr;
  explicit Internet(HINTERNET x) : h(x) {}
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() {
    if (h) WinHttpCloseHandle(h);
  }
};

// Reads the thread's last error, so it has to be called straight after the failed WinHTTP call,
// before another call replaces the value.
std::string failure() { return win::error_text(GetLastError()); }

// A status of 0 means the request failed and `error` says why. Members are destroyed in reverse
// order, so the request closes before its connection and the connection before its session. A null
// `request` means the failure came before that handle was made.
struct Opened {
  std::unique_ptr<Internet> session, connection, request;
  std::string error;
  int status = 0;
};

// Sends the request and reads the answer's status; the body is left to the caller.
Opened open(const HttpRequest& r) {
  Opened o;
  if (!ca_bundle().empty()) {
    o.error = "a CA bundle cannot be added to the system's store on this system";
    return o;
  }
  // An empty or relative address (a service this build has none of) fails before any lookup.
  if (r.url.rfind("https://", 0) != 0 && r.url.rfind("http://", 0) != 0) {
    o.error = "no address to send to";
    return o;
  }
  // Each pair is later joined as name, colon, value and line end, so a line break in either part
  // would start another header line.
  for (const auto& [k, v] : r.headers)
    if (k.find_first_of("\r\n:") != std::string::npos ||
        v.find_first_of("\r\n") != std::string::npos) {
      o.error = "header with a line break";
      return o;
    }
  std::wstring url = win::widen(r.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // Lengths of -1 make WinHttpCrackUrl return pointers into `url` instead of copying. `url` must
  // therefore outlive `parts`, and the pieces are not null-terminated, so each is read with its
  // length.
  parts.dwHostNameLength = parts.dwUrlPathLength = parts.dwExtraInfoLength = DWORD(-1);
  if (!WinHttpCrackUrl(url.c_str(), 0, 0, &parts)) {
    o.error = "invalid address";
    return o;
  }
  if (parts.nScheme != INTERNET_SCHEME_HTTPS && parts.nScheme != INTERNET_SCHEME_HTTP) {
    o.error = "unsupported scheme";
    return o;
  }
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  // The query comes apart from the path: "/a?b=1" arrives as "/a" and "?b=1", and without this
  // line the server would see only "/a".
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  const std::wstring agent = win::widen(r.user_agent);
  o.session = std::make_unique<Internet>(
      WinHttpOpen(agent.empty() ? nullptr : agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!o.session->h) {
    o.error = failure();
    return o;
  }
  // Zero would mean no time limit to WinHTTP, so the smallest value is 1. The same limit applies
  // separately to resolving, connecting, sending and receiving, so a whole request may take longer
  // than it.
  const int ms = static_cast<int>(std::clamp<long long>(r.timeout.count(), 1, 0x7fffffff));
  WinHttpSetTimeouts(o.session->h, ms, ms, ms, ms);
  o.connection =
      std::make_unique<Internet>(WinHttpConnect(o.session->h, host.c_str(), parts.nPort, 0));
  if (!o.connection->h) {
    o.error = failure();
    return o;
  }
  o.request = std::make_unique<Internet>(
      WinHttpOpenRequest(o.connection->h, r.method == HttpMethod::Post ? L"POST" : L"GET",
                         path.c_str(), nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                         parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!o.request->h) {
    o.error = failure();
    return o;
  }
  if (!r.follow_redirects) {
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(o.request->h, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  }
  std::wstring headers;
  for (const auto& [k, v] : r.headers) headers += win::widen(k + ": " + v + "\r\n");
  if (r.stop.stop_requested()) {
    o.error = "stopped";
    return o;
  }
  // A stop closes the request, which ends a call that waits on it.
  HINTERNET req = o.request->h;
  // The handle is closed here without clearing `o.request->h`, so after a stop the callers set it
  // to null to keep the destructor from closing it again. The callback ends with this function;
  // read_body registers its own.
  std::stop_callback on_stop(r.stop, [req] { WinHttpCloseHandle(req); });
  if (!WinHttpSendRequest(req, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                          headers.empty() ? 0 : DWORD(-1), const_cast<char*>(r.body.data()),
                          DWORD(r.body.size()), DWORD(r.body.size()), 0) ||
      !WinHttpReceiveResponse(req, nullptr)) {
    // A handle closed by a stop makes the call fail with some system error, so the token is asked
    // first.
    o.error = r.stop.stop_requested() ? "stopped" : failure();
    return o;
  }
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX) ||
      status == 0) {
    o.error = "no HTTP status in the answer";
    return o;
  }
  o.status = static_cast<int>(status);
  return o;
}

// Reads the body block by block; false from `take` stops. Empty on success, else the failure.
template <class Take>
std::string read_body(const Opened& o, const HttpRequest& r, size_t block, Take take) {
  // One buffer serves all reads, so the view given to `take` holds only until the next read, and
  // `take` must copy what it wants to keep.
  std::string buf(block, '\0');
  HINTERNET req = o.request->h;
  std::stop_callback on_stop(r.stop, [req] { WinHttpCloseHandle(req); });
  for (;;) {
    DWORD n = 0;
    if (!WinHttpReadData(req, buf.data(), DWORD(buf.size()), &n))
      return r.stop.stop_requested() ? "stopped" : failure();
    // A successful read of zero bytes is WinHTTP's sign that the body has ended.
    if (n == 0) return {};
    // A refusal by `take` also returns an empty text, so the caller has to note it in a flag of
    // its own, as `too_large` and `out.stopped` do.
    if (!take(std::string_view(buf.data(), n))) return {};
  }
}

}  // namespace

HttpResponse http_request(const HttpRequest& request) {
  Opened o = open(request);
  if (!o.status) {
    // The stop callback closed the request handle already.
    if (request.stop.stop_requested() && o.request) o.request->h = nullptr;
    return {0, o.error};
  }
  std::string body;
  bool too_large = false;
  std::string err = read_body(o, request, 64 * 1024, [&](std::string_view b) {
    // Checked before appending, so `body` never grows past the limit: with a limit of 100 and 90
    // bytes held, a block of 10 is taken and one of 11 ends the read.
    if (body.size() + b.size() > request.max_body) {
      too_large = true;
      return false;
    }
    body.append(b);
    return true;
  });
  if (request.stop.stop_requested()) {
    o.request->h = nullptr;
    return {0, "stopped"};
  }
  if (too_large) return {0, "answer larger than " + std::to_string(request.max_body) + " bytes"};
  if (!err.empty()) return {0, err};
  return {o.status, std::move(body)};
}

HttpStreamResult http_stream(const HttpRequest& request, size_t block_size,
                             const HttpBlockFn& on_block) {
  HttpStreamResult out;
  Opened o = open(request);
  if (!o.status) {
    if (request.stop.stop_requested() && o.request) o.request->h = nullptr;
    out.error = o.error;
    return out;
  }
  out.status = o.status;
  // Unlike http_request, which hands back the body of any status, this treats everything outside
  // 200 to 299 as a failure and never passes its body to `on_block`.
  if (o.status < 200 || o.status > 299) {
    out.error = "HTTP " + std::to_string(o.status);
    return out;
  }
  std::string err =
      read_body(o, request, std::max<size_t>(block_size, 1024), [&](std::string_view b) {
        // Counted before `on_block` decides, so a refused block is included in `bytes`.
        out.bytes += b.size();
        if (!on_block(b)) {
          out.stopped = true;
          return false;
        }
        return true;
      });
  if (request.stop.stop_requested()) {
    o.request->h = nullptr;
    out.status = 0;
    out.error = "stopped";
    return out;
  }
  if (!err.empty()) {
    // A body broken off midway must not look like a finished 200 answer, so the status goes back
    // to 0 while `bytes` keeps what had arrived.
    out.status = 0;
    out.error = err;
  }
  return out;
}

}  // namespace vantrel
