#pragma once
// A stand-in HTTPS service on loopback for tests of the program's outside calls: a throwaway
// certificate made at start, scripted answers per method and path, and a record of every request
// with its raw body and, for upload forms, the parts as an independent parser reads them. The
// chat-service and web-service fakes build their routes on it.

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/multipart_parser.hpp"
#include "fakes/test_pki.hpp"

namespace vantrel::fakes {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;  // "GET", "POST"
  std::string path;    // without the query
  std::string query;   // the text after "?", still encoded; "" when none
  Headers headers;     // as received, names as the client wrote them
  std::string body;
  // A multipart/form-data body read by parse_multipart; nothing for other bodies or a broken form.
  std::optional<std::vector<FormPart>> parts;

  // The first header of that name, any letter case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

struct FakeReply {
  FakeReply() = default;
  FakeReply(int status, std::string body, std::string content_type = "application/json",
            Headers headers = {}, std::chrono::milliseconds delay = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        headers(std::move(headers)),
        delay(delay) {}

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;
  std::chrono::milliseconds delay{0};  // waited before answering; cut short when the fake stops
  // The body sent again and again as one chunked answer that never ends by itself, until the
  // client goes away or the fake stops.
  bool endless = false;
};

using FakeHandler = std::function<FakeReply(const RecordedRequest&)>;

// Binds a listening socket without SO_REUSEPORT, which the library sets by default and which
// lets a second server take a port that is already served. SO_REUSEADDR alone only lets a new
// server reuse a port whose old connections linger.
void exclusive_socket_options(socket_t sock);

class FakeHttpsServer {
 public:
  struct Options {
    std::vector<std::string> dns_names{"localhost"};
    std::vector<std::string> ip_addresses{"127.0.0.1"};
    int port = 0;     // 0: any free port
    bool tls = true;  // false: plain HTTP, for what must never be reached unencrypted
  };

  FakeHttpsServer();
  explicit FakeHttpsServer(Options options);
  ~FakeHttpsServer();
  FakeHttpsServer(const FakeHttpsServer&) = delete;
  FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

  // False when the port could not be bound (the fake then answers nothing).
  bool listening() const { return port_ > 0; }
  int port() const { return port_; }
  // "https://127.0.0.1:<port>" (or "http://" without TLS) followed by `path`.
  std::string url(std::string_view path = "") const;
  // PEM file of the CA that signed this fake's certificate.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // Answers for a method and an exact path (query ignored); a later route replaces an earlier
  // one. Requests without a route get 404.
  void route(std::string method, std::string path, FakeHandler handler);
  void route(std::string method, std::string path, FakeReply reply);

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests were recorded; false when `limit` passed first.
  bool wait_for_requests(size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  Options options_;
  TestPki pki_;
  std::filesystem::path dir_, ca_file_;
  std::unique_ptr<httplib::Server> server_;
  int port_ = -1;
  std::jthread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, FakeHandler> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace vantrel::fakes
