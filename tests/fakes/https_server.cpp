/*
 * Runs a loopback web server on its own thread, answers from a route table that can change while
 * it serves, and records what arrived. The constructor makes the certificate files, binds the port
 * and waits for the loop to run. Each request then passes the pre-routing hook, which protects
 * upload bodies, and handle(), which records it and sends the scripted reply. mu_ guards the
 * routes, the records and the stop flag, and cv_ wakes both tests waiting for requests and replies
 * being delayed.
 */
#include "fakes/https_server.hpp"

#include <stdlib.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/thread.hpp"

namespace vantrel::fakes {
namespace {

// The size test comes first because std::equal reads b for as many characters as a has. The casts
// matter since tolower is undefined for negative char values.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The library parses upload forms itself and then keeps none of the raw bytes; the fake hides
// the type under this name until the body is read, so the body arrives as sent.
constexpr const char* HIDDEN_TYPE = "X-Fake-Original-Content-Type";
// The library adds these to the headers it received.
constexpr std::string_view ADDED[] = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

}  // namespace

std::string RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return {};
}

// Tells a header sent with an empty value from an absent one, which header() cannot.
bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return same_name(h.first, name); });
}

void exclusive_socket_options(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

FakeHttpsServer::FakeHttpsServer() : FakeHttpsServer(Options{}) {}

// pki_ reads the names from options_, so options_ must stay declared before it.
FakeHttpsServer::FakeHttpsServer(Options options)
    : options_(std::move(options)), pki_(options_.dns_names, options_.ip_addresses) {
  std::string tmpl =
      (std::filesystem::temp_directory_path() / "vantrel-fake-https-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so tmpl holds the real folder name only after this call.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("fake https: no temporary folder");
  dir_ = tmpl;
  ca_file_ = dir_ / "ca.pem";
  if (!pki_.write_ca(ca_file_)) throw std::runtime_error("fake https: cannot write the CA");

  if (options_.tls) {
    server_ = std::make_unique<httplib::SSLServer>(pki_.server_cert(), pki_.server_key());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  // Must precede the bind below, because the library applies these options while it creates the
  // socket.
  server_->set_socket_options(exclusive_socket_options);
  server_->set_pre_routing_handler([](const httplib::Request& creq, httplib::Response&) {
    // The request object is the server's own, not const; only the view handed out is.
    auto& req = const_cast<httplib::Request&>(creq);
    auto it = req.headers.find("Content-Type");
    if (it != req.headers.end() && it->second.rfind("multipart/", 0) == 0) {
      // Copied out first, since erase destroys the string the iterator points to.
      std::string original = it->second;
      req.headers.erase(it);
      req.headers.emplace("Content-Type", "application/octet-stream");
      req.headers.emplace(HIDDEN_TYPE, std::move(original));
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  // The patterns take every path because handle() does the matching against routes_. That lets
  // route() add or replace answers after the server has started.
  server_->Get(".*", handler);
  server_->Post(".*", handler);

  // A requested port that is taken gives -1. The constructor then returns without starting the
  // thread, and listening() reports false instead of an exception being thrown.
  port_ = options_.port == 0
              ? server_->bind_to_any_port("127.0.0.1")
              : (server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1);
  if (port_ <= 0) {
    port_ = -1;
    return;
  }
  thread_ =
      start_thread("fake-https", {}, [this](std::stop_token) { server_->listen_after_bind(); });
  // stop() before the loop runs would be lost, and the loop would then never end.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!server_->is_running()) throw std::runtime_error("fake https: the server did not start");
}

// stopping_ is set and announced before stop(), so delayed replies and endless bodies finish at
// once. Otherwise the join could wait out a long delay or never return. The folder is removed
// last, with an error code so that the destructor does not throw.
FakeHttpsServer::~FakeHttpsServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string FakeHttpsServer::url(std::string_view path) const {
  return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

void FakeHttpsServer::route(std::string method, std::string path, FakeHandler handler) {
  std::lock_guard lock(mu_);
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

// The reply is held by the lambda and copied for each request, so one route can answer any number
// of times.
void FakeHttpsServer::route(std::string method, std::string path, FakeReply reply) {
  route(std::move(method), std::move(path),
        [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

// Returns a copy, so a test can walk it while serving threads add more.
std::vector<RecordedRequest> FakeHttpsServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// Counts everything recorded since the start, not since this call: after two requests, waiting for
// 2 returns at once and waiting for one more means asking for 3.
bool FakeHttpsServer::wait_for_requests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void FakeHttpsServer::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest rec;
  rec.method = req.method;
  rec.path = req.path;
  const size_t q = req.target.find('?');
  if (q != std::string::npos) rec.query = req.target.substr(q + 1);
  // Undoes the pre-routing hook: the record shows the original Content-Type and leaves out the
  // helper header. The original value is also needed below, as it carries the boundary the parts
  // are split by.
  const std::string hidden = req.get_header_value(HIDDEN_TYPE);
  for (const auto& [name, value] : req.headers) {
    if (std::find(std::begin(ADDED), std::end(ADDED), name) != std::end(ADDED)) continue;
    if (name == HIDDEN_TYPE) continue;
    if (!hidden.empty() && same_name(name, "Content-Type")) {
      rec.headers.emplace_back(name, hidden);
    } else {
      rec.headers.emplace_back(name, value);
    }
  }
  rec.body = req.body;
  if (!hidden.empty()) rec.parts = parse_multipart(hidden, rec.body);

  // The handler is copied under the lock and run without it, so it may itself call route() or
  // requests(), which lock mu_, and a slow one does not hold up other requests.
  FakeHandler handler;
  {
    std::lock_guard lock(mu_);
    auto it = routes_.find({rec.method, rec.path});
    if (it != routes_.end()) handler = it->second;
  }
  FakeReply reply = handler ? handler(rec) : FakeReply{404, "no route", "text/plain", {}, {}};
  {
    std::unique_lock lock(mu_);
    // Recorded after the handler ran but before the reply leaves, so a client that has its answer
    // can rely on the request being listed. Waiting tests are woken before any delay begins.
    requests_.push_back(std::move(rec));
    cv_.notify_all();
    // The wait releases mu_ meanwhile. Checking stopping_ keeps the notifications of other
    // requests from cutting the delay short.
    if (reply.delay.count() > 0) cv_.wait_for(lock, reply.delay, [&] { return stopping_; });
  }
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.endless && !reply.body.empty()) {
    // The library calls this provider after handle() has returned, so the chunk is captured by
    // value; reply is gone by then. Returning false, on stop or a failed write, ends the stream.
    res.set_chunked_content_provider(reply.content_type,
                                     [this, chunk = reply.body](size_t, httplib::DataSink& sink) {
                                       {
                                         std::lock_guard lock(mu_);
                                         if (stopping_) return false;
                                       }
                                       return sink.write(chunk.data(), chunk.size());
                                     });
    return;
  }
  res.set_content(reply.body, reply.content_type.c_str());
}

}  // namespace vantrel::fakes
