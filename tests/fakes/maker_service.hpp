#pragma once
// A stand-in for the maker's web service on the loopback HTTPS fake. It answers every call the
// program makes the way the service does and keeps what each call brought:
//   GET  /api/v1/products/vantrel/latest[?channel=beta]  the manifest set for that channel
//   POST /api/v1/auth/login      form email/password/device; 200 {"token","name"}, 401, 429
//   POST /api/v1/fights          a ranking row with "Bearer <token>"; 200, 401 for unknown tokens
//   POST /api/v1/bosses/report   a boss map report; 200
//   POST /api/v1/bosses/kill     a field boss death; 200
//   GET  /api/v1/bosses?server=N the pooled state of server N from the reports and deaths
//   POST /api/v1/crash           an error report or feedback note; 200 {"id"}
//   POST /api/v1/reports         a report page upload; 200 {"url","delete_url"}
// plus files served at chosen paths (release archives) and the web pages the program opens.
// Any call can be answered with a chosen reply instead.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/https_server.hpp"

namespace vantrel::fakes {

struct StoredReport {
  std::string title, product, filename, html;
  std::string url, delete_url;
};

struct StoredLogin {
  std::string email, password, device;
};

struct StoredFight {
  std::string token;  // from the "Authorization" header
  nlohmann::ordered_json row;
};

class FakeMakerService {
 public:
  struct Options {
    int port = 0;  // 0: any free port
  };
  FakeMakerService();
  explicit FakeMakerService(Options options);

  FakeHttpsServer& server() { return server_; }
  // "https://127.0.0.1:<port>": the origin to point the program at.
  std::string origin() const { return server_.url(); }

  // Every later call to `path` (any method) gets this reply; nothing goes back to the normal
  // answer. Without a path: report uploads, as before.
  void fail_with(std::optional<FakeReply> reply);
  void answer(std::string path, std::optional<FakeReply> reply);

  // The manifest served for a channel ("stable" or "beta"); nothing: 404.
  void set_release(std::string channel, std::optional<nlohmann::ordered_json> manifest);
  // Bytes served at `path` (a release archive); its address is url(path).
  void serve_file(std::string path, std::string bytes);
  std::string url(const std::string& path) const { return server_.url(path); }

  // An account that may sign in; its token is issued at sign-in.
  void add_account(std::string email, std::string password, std::string name);
  // Tokens issued so far stop being valid (ranking calls then get 401).
  void expire_tokens();
  // Sign-ins refused with 429 after this many failures (default 5).
  void set_login_limit(int failures);

  std::vector<StoredReport> reports() const;
  std::vector<StoredLogin> logins() const;
  std::vector<StoredFight> fights() const;
  std::vector<nlohmann::ordered_json> boss_reports() const;
  std::vector<nlohmann::ordered_json> boss_kills() const;
  std::vector<nlohmann::ordered_json> crashes() const;
  // The answer GET /api/v1/bosses would give for `server` now.
  nlohmann::ordered_json pooled(int64_t server) const;
  // Sets the pooled state of a server outright (the "bosses" array).
  void set_pooled(int64_t server, nlohmann::ordered_json bosses);

 private:
  void install_routes();
  std::optional<FakeReply> scripted(const std::string& path);
  FakeReply upload(const RecordedRequest& req);
  FakeReply login(const RecordedRequest& req);
  FakeReply fight(const RecordedRequest& req);
  FakeReply boss_report(const RecordedRequest& req);
  FakeReply boss_kill(const RecordedRequest& req);
  FakeReply bosses(const RecordedRequest& req);
  FakeReply crash(const RecordedRequest& req);
  nlohmann::ordered_json pooled_locked(int64_t server) const;

  struct Account {
    std::string password, name;
  };
  struct Pooled {
    bool up = false;
    nlohmann::ordered_json t;  // number or null
    int64_t observed = 0;
    int64_t map = 0;
    int64_t confirms = 0;
  };

  FakeHttpsServer server_;
  mutable std::mutex mu_;
  std::optional<FakeReply> upload_failure_;
  std::map<std::string, FakeReply> scripted_;
  std::map<std::string, nlohmann::ordered_json> releases_;
  std::map<std::string, Account> accounts_;
  std::map<std::string, std::string> tokens_;  // token -> email
  int login_limit_ = 5;
  int login_failures_ = 0;
  std::vector<StoredReport> reports_;
  std::vector<StoredLogin> logins_;
  std::vector<StoredFight> fights_;
  std::vector<nlohmann::ordered_json> boss_reports_, boss_kills_, crashes_;
  std::map<int64_t, std::map<int64_t, Pooled>> pooled_;  // server -> boss id -> state
  std::map<int64_t, nlohmann::ordered_json> pooled_set_;
};

}  // namespace vantrel::fakes
