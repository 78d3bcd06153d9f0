/*
 * Plays a small web service with accounts, rankings, boss states, releases and uploads, all kept
 * in memory. install_routes ties each path to a handler; most handlers run only if no scripted
 * reply is set for the path. They check the request, store what it brought and build the answer
 * from that state, so a login yields the token a later fight needs, and boss reports and kills
 * shape what the bosses query returns. Handlers run on serving threads while tests read and change
 * the same data, so mu_ guards it all, and the accessors return copies.
 */
#include "fakes/maker_service.hpp"

#include <random>

namespace vantrel::fakes {

namespace {

using OJson = nlohmann::ordered_json;

// The generator is per thread, so requests served at the same time need no lock here.
std::string random_hex(size_t n) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(digits[rng() % 16]);
  return s;
}

// "a+b%21" becomes "a b!". A percent sign with fewer than two characters after it is kept as it
// is.
std::string form_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Form fields in their order.
std::vector<std::pair<std::string, std::string>> form_fields(std::string_view body) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t pos = 0;
  // The test is <= so that a trailing "&" still yields its empty last field: in "a=1&" the second
  // round starts at 4, the size, and adds a pair of empty strings. An empty body gives no fields
  // at all.
  while (pos <= body.size() && !body.empty()) {
    size_t amp = body.find('&', pos);
    if (amp == std::string_view::npos) amp = body.size();
    std::string_view item = body.substr(pos, amp - pos);
    size_t eq = item.find('=');
    // Without "=", eq is npos, so substr takes the whole item as the name and the value is empty:
    // "a=1&b" gives a with "1" and b with "".
    out.emplace_back(form_decode(item.substr(0, eq)),
                     eq == std::string_view::npos ? "" : form_decode(item.substr(eq + 1)));
    pos = amp + 1;
  }
  return out;
}

// Broken JSON and valid JSON that is not an object, such as an array, both give nothing, so
// callers need a single check before using keys.
std::optional<OJson> json_body(const RecordedRequest& req) {
  OJson j = OJson::parse(req.body, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

FakeReply bad(std::string detail) { return FakeReply{422, OJson{{"detail", detail}}.dump()}; }

// The first match wins. An absent key and an empty value look the same to the caller.
std::string query_value(const std::string& query, std::string_view key) {
  for (const auto& [k, v] : form_fields(query))
    if (k == key) return v;
  return {};
}

const char* PAGE = "<!doctype html><meta charset=utf-8><title>Vantrel</title><p>Vantrel";

}  // namespace

FakeMakerService::FakeMakerService() : FakeMakerService(Options{}) {}

// The server is already running once server_ is built, so the routes go in only here, when mu_ and
// the maps the handlers use exist as well.
FakeMakerService::FakeMakerService(Options options)
    : server_(FakeHttpsServer::Options{{"localhost"}, {"127.0.0.1"}, options.port, true}) {
  install_routes();
}

void FakeMakerService::install_routes() {
  // The returned handler outlives this function, so it holds path and fn by value. scripted() lets
  // go of mu_ before fn runs, which is needed because the handlers lock it themselves.
  auto with = [this](std::string path, FakeReply (FakeMakerService::*fn)(const RecordedRequest&)) {
    return [this, path, fn](const RecordedRequest& req) {
      if (auto s = scripted(path)) return *s;
      return (this->*fn)(req);
    };
  };
  // Registered without the wrapper because upload() looks up its scripted replies itself, in its
  // own order.
  server_.route("POST", "/api/v1/reports",
                [this](const RecordedRequest& req) { return upload(req); });
  server_.route("POST", "/api/v1/auth/login", with("/api/v1/auth/login", &FakeMakerService::login));
  server_.route("POST", "/api/v1/fights", with("/api/v1/fights", &FakeMakerService::fight));
  server_.route("POST", "/api/v1/bosses/report",
                with("/api/v1/bosses/report", &FakeMakerService::boss_report));
  server_.route("POST", "/api/v1/bosses/kill",
                with("/api/v1/bosses/kill", &FakeMakerService::boss_kill));
  server_.route("GET", "/api/v1/bosses", with("/api/v1/bosses", &FakeMakerService::bosses));
  server_.route("POST", "/api/v1/crash", with("/api/v1/crash", &FakeMakerService::crash));
  server_.route("GET", "/api/v1/products/vantrel/latest", [this](const RecordedRequest& req) {
    if (auto s = scripted("/api/v1/products/vantrel/latest")) return *s;
    std::lock_guard lock(mu_);
    // Any value but "beta", including a missing one, means stable. A channel with no manifest set
    // gets the 404.
    const std::string channel = query_value(req.query, "channel") == "beta" ? "beta" : "stable";
    auto it = releases_.find(channel);
    if (it == releases_.end()) return FakeReply{404, R"({"detail":"no release"})"};
    return FakeReply{200, it->second.dump()};
  });
  for (const char* page : {"/p/vantrel", "/kayit", "/siralama", "/hesabim"})
    server_.route("GET", page, FakeReply{200, PAGE, "text/html; charset=utf-8"});
}

// Returns a copy, so the reply stays valid if answer() replaces or erases the entry meanwhile.
std::optional<FakeReply> FakeMakerService::scripted(const std::string& path) {
  std::lock_guard lock(mu_);
  auto it = scripted_.find(path);
  if (it == scripted_.end()) return std::nullopt;
  return it->second;
}

// Passing nothing brings the normal upload handling back. While set, this reply outranks one given
// through answer() for the same path.
void FakeMakerService::fail_with(std::optional<FakeReply> reply) {
  std::lock_guard lock(mu_);
  upload_failure_ = std::move(reply);
}

void FakeMakerService::answer(std::string path, std::optional<FakeReply> reply) {
  std::lock_guard lock(mu_);
  if (reply) {
    scripted_[path] = std::move(*reply);
  } else {
    scripted_.erase(path);
  }
}

void FakeMakerService::set_release(std::string channel, std::optional<OJson> manifest) {
  std::lock_guard lock(mu_);
  if (manifest) {
    releases_[channel] = std::move(*manifest);
  } else {
    releases_.erase(channel);
  }
}

// Goes straight into the server's route table, which has its own lock, so mu_ is not taken.
// Serving the same path again replaces the bytes.
void FakeMakerService::serve_file(std::string path, std::string bytes) {
  server_.route("GET", std::move(path),
                FakeReply{200, std::move(bytes), "application/octet-stream"});
}

void FakeMakerService::add_account(std::string email, std::string password, std::string name) {
  std::lock_guard lock(mu_);
  accounts_[std::move(email)] = Account{std::move(password), std::move(name)};
}

// Accounts and stored fights remain, so signing in again gives a fresh token that works.
void FakeMakerService::expire_tokens() {
  std::lock_guard lock(mu_);
  tokens_.clear();
}

// The count of failures so far is kept, so a lower limit can block the very next sign-in, and 0
// refuses every one.
void FakeMakerService::set_login_limit(int failures) {
  std::lock_guard lock(mu_);
  login_limit_ = failures;
}

std::vector<StoredReport> FakeMakerService::reports() const {
  std::lock_guard lock(mu_);
  return reports_;
}
std::vector<StoredLogin> FakeMakerService::logins() const {
  std::lock_guard lock(mu_);
  return logins_;
}
std::vector<StoredFight> FakeMakerService::fights() const {
  std::lock_guard lock(mu_);
  return fights_;
}
std::vector<OJson> FakeMakerService::boss_reports() const {
  std::lock_guard lock(mu_);
  return boss_reports_;
}
std::vector<OJson> FakeMakerService::boss_kills() const {
  std::lock_guard lock(mu_);
  return boss_kills_;
}
std::vector<OJson> FakeMakerService::crashes() const {
  std::lock_guard lock(mu_);
  return crashes_;
}

// Handlers already holding mu_ must call pooled_locked instead, since locking this mutex twice on
// one thread is not allowed.
OJson FakeMakerService::pooled(int64_t server) const {
  std::lock_guard lock(mu_);
  return pooled_locked(server);
}

// From then on this array hides what reports and kills gather for that server, though they are
// still stored.
void FakeMakerService::set_pooled(int64_t server, OJson bosses) {
  std::lock_guard lock(mu_);
  pooled_set_[server] = std::move(bosses);
}

// The caller must hold mu_. A state set outright wins; otherwise the list is built in ascending
// boss id. A server nobody reported gives an empty list, not an error.
OJson FakeMakerService::pooled_locked(int64_t server) const {
  if (auto it = pooled_set_.find(server); it != pooled_set_.end())
    return OJson{{"bosses", it->second}};
  OJson list = OJson::array();
  if (auto it = pooled_.find(server); it != pooled_.end()) {
    for (const auto& [id, p] : it->second) {
      OJson b{{"id", id}, {"up", p.up}, {"t", p.t}, {"observed", p.observed}};
      // Zero means no map is known, and the key is then left out.
      if (p.map) b["map"] = p.map;
      b["confirms"] = p.confirms;
      list.push_back(std::move(b));
    }
  }
  return OJson{{"bosses", list}};
}

// The lock is held throughout, so the number taken from reports_.size() cannot be given twice. The
// fail_with reply is tried first, then the scripted one, then the form itself.
FakeReply FakeMakerService::upload(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (upload_failure_) return *upload_failure_;
  if (auto it = scripted_.find("/api/v1/reports"); it != scripted_.end()) return it->second;
  if (!req.parts) return FakeReply{400, R"({"detail":"form expected"})"};
  StoredReport r;
  bool has_file = false;
  for (const FormPart& p : *req.parts) {
    if (p.name == "title") r.title = p.data;
    if (p.name == "product") r.product = p.data;
    // A "file" field without a filename does not count as an upload and ends in the 422 below. A
    // missing title or product is accepted and stored empty.
    if (p.name == "file" && p.filename) {
      r.filename = *p.filename;
      r.html = p.data;
      has_file = true;
    }
  }
  if (!has_file) return FakeReply{422, R"({"detail":"file missing"})"};
  // The third stored report gets "3-" and six random hex digits. The number alone makes the id
  // unique.
  const std::string id = std::to_string(reports_.size() + 1) + "-" + random_hex(6);
  r.url = server_.url("/r/" + id);
  r.delete_url = server_.url("/r/" + id + "/delete?key=" + random_hex(32));
  // Built before r is moved into reports_, as its strings are gone from r afterwards.
  nlohmann::json answer{{"url", r.url}, {"delete_url", r.delete_url}};
  reports_.push_back(std::move(r));
  return FakeReply{200, answer.dump()};
}

FakeReply FakeMakerService::login(const RecordedRequest& req) {
  StoredLogin l;
  for (const auto& [k, v] : form_fields(req.body)) {
    if (k == "email") l.email = v;
    if (k == "password") l.password = v;
    if (k == "device") l.device = v;
  }
  std::lock_guard lock(mu_);
  // Stored before any check, so refused attempts show up in logins() as well.
  logins_.push_back(l);
  // Tested before the password: with a limit of 5, five wrong attempts get 401 and the sixth gets
  // 429 even with the right password. The count is shared by all accounts, and a successful
  // sign-in sets it back to 0.
  if (login_failures_ >= login_limit_) return FakeReply{429, R"({"detail":"too many attempts"})"};
  auto it = accounts_.find(l.email);
  if (it == accounts_.end() || it->second.password != l.password) {
    ++login_failures_;
    return FakeReply{401, R"({"detail":"invalid credentials"})"};
  }
  login_failures_ = 0;
  const std::string token = "tok-" + random_hex(40);
  tokens_[token] = l.email;
  return FakeReply{200, OJson{{"token", token}, {"name", it->second.name}}.dump()};
}

FakeReply FakeMakerService::fight(const RecordedRequest& req) {
  const std::string auth = req.header("Authorization");
  // "Bearer " is 7 characters long. Any other scheme leaves the token empty, which is refused like
  // an unknown one.
  const std::string token = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
  std::lock_guard lock(mu_);
  // The token is judged before the body, so a bad token with broken JSON gets 401, not 422, and
  // nothing is stored.
  if (token.empty() || !tokens_.count(token))
    return FakeReply{401, R"({"detail":"token expired"})"};
  auto row = json_body(req);
  if (!row) return bad("JSON object expected");
  fights_.push_back(StoredFight{token, *row});
  return FakeReply{200, R"({"ok":true})"};
}

// The whole report is kept as sent for boss_reports(), and each boss in it also updates the pooled
// state. For one boss the newest arrival wins; observedAt is not compared.
FakeReply FakeMakerService::boss_report(const RecordedRequest& req) {
  auto r = json_body(req);
  if (!r || !(*r)["server"].is_number_integer() || !(*r)["bosses"].is_array())
    return bad("report expected");
  std::lock_guard lock(mu_);
  boss_reports_.push_back(*r);
  const int64_t server = (*r)["server"].get<int64_t>();
  const int64_t observed = (*r).value("observedAt", int64_t{0});
  const int64_t map = (*r).value("map", int64_t{0});
  for (const auto& b : (*r)["bosses"]) {
    if (!b.is_object() || !b["id"].is_number_integer()) continue;
    Pooled next;
    next.up = b.value("state", "") == "up";
    // A living boss carries the time it appeared, a dead one its expected return. If the report
    // lacks that key, t is null.
    next.t = next.up ? b.value("upSince", OJson()) : b.value("nextSpawn", OJson());
    next.observed = observed;
    next.map = map;
    Pooled& cur = pooled_[server][b["id"].get<int64_t>()];
    // Counts matching reports in a row: two naming the same nextSpawn 500 give 2, and a third
    // naming 600 starts again at 1. Only up and t are compared, so a newer observation time alone
    // does not break the run.
    next.confirms =
        (cur.confirms > 0 && cur.up == next.up && cur.t == next.t) ? cur.confirms + 1 : 1;
    cur = next;
  }
  return FakeReply{200, R"({"ok":true})"};
}

FakeReply FakeMakerService::boss_kill(const RecordedRequest& req) {
  auto k = json_body(req);
  if (!k || !(*k)["server"].is_number_integer() || !(*k)["id"].is_number_integer())
    return bad("death expected");
  std::lock_guard lock(mu_);
  boss_kills_.push_back(*k);
  // Creates the entry if the boss was never reported. For a known boss, map stays as the last
  // report set it.
  Pooled& cur = pooled_[(*k)["server"].get<int64_t>()][(*k)["id"].get<int64_t>()];
  cur.up = false;
  // The return time is unknown after a kill. A later report of the boss as down without nextSpawn
  // therefore matches and raises confirms to 2.
  cur.t = nullptr;
  cur.observed = (*k).value("diedAt", int64_t{0});
  cur.confirms = 1;
  return FakeReply{200, R"({"ok":true})"};
}

FakeReply FakeMakerService::bosses(const RecordedRequest& req) {
  const std::string server = query_value(req.query, "server");
  int64_t id = 0;
  // stoll throws on an empty, non-numeric or too large value, and all of these become the same
  // 422. Trailing characters are ignored, so "12x" is read as 12.
  try {
    id = std::stoll(server);
  } catch (...) {
    return bad("server expected");
  }
  std::lock_guard lock(mu_);
  return FakeReply{200, pooled_locked(id).dump()};
}

FakeReply FakeMakerService::crash(const RecordedRequest& req) {
  auto r = json_body(req);
  if (!r) return bad("JSON object expected");
  std::lock_guard lock(mu_);
  crashes_.push_back(*r);
  // The size is read after the push, so the first crash is "R-1" and the number is also its place
  // in crashes(), counted from 1.
  return FakeReply{200, OJson{{"id", "R-" + std::to_string(crashes_.size())}}.dump()};
}

}  // namespace vantrel::fakes
