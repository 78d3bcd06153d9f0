/*
 * Queues boss maps and field boss deaths, sends them in batches and merges the service's pooled
 * state into the local timers. on_map and on_boss_death only store under mu_; tick turns what is
 * stored into a Work, and a worker thread posts it and then fetches. The busy flag admits one
 * worker at a time, which is what lets sent_ go without a lock. Calls to tick must not overlap,
 * since last_fetch_ and worker_ have no lock either.
 */
#include "online/bossshare.hpp"

#include <cmath>

#include "online/http.hpp"
#include "online/json.hpp"
#include "online/service.hpp"
#include "platform/thread.hpp"

namespace vantrel {
namespace {

constexpr std::chrono::milliseconds REQUEST_TIMEOUT{10000};

// Zero becomes null. Otherwise 1999 gives 1, and -1 gives -1, where integer division would cut
// toward zero and give 0.
Json seconds_or_null(int64_t ms) {
  if (ms == 0) return nullptr;
  // Rounded down, also for times before the epoch.
  return static_cast<int64_t>(std::floor(static_cast<double>(ms) / 1000.0));
}

}  // namespace

// Trailing slashes go because work_ appends paths that begin with one.
BossShare::BossShare(SettingsSection settings, BossTimers& timers, LogFn log, std::string site)
    : settings_(std::move(settings)),
      timers_(timers),
      log_(std::move(log)),
      site_(site.empty() ? vantrel::site() : std::move(site)) {
  while (!site_.empty() && site_.back() == '/') site_.pop_back();
}

// The worker uses timers_ and the mutexes through `this`, so it has to end first. work_ looks at
// the stop request before each death and before the fetch.
BossShare::~BossShare() {
  if (worker_.joinable()) {
    worker_.request_stop();
    worker_.join();
  }
}

void BossShare::bind(SettingsSection settings) {
  std::lock_guard lock(settings_mu_);
  settings_ = std::move(settings);
}

bool BossShare::enabled() const {
  std::lock_guard lock(settings_mu_);
  return settings_.value("share_bosses", true);
}

void BossShare::set_server(int64_t server) { server_ = server; }
int64_t BossShare::server() const { return server_; }

// time_ms is in milliseconds and means the start of life for a living boss, the next spawn for a
// dead one; `ts` is already in seconds.
Json BossShare::map_report(int64_t server, const BossMap& map, double ts) {
  Json bosses = Json::array();
  for (const BossOnMap& b : map.bosses) {
    Json o = Json::object();
    o["id"] = b.world_id;
    if (b.up) {
      o["state"] = "up";
      o["upSince"] = seconds_or_null(b.time_ms);
    } else {
      o["state"] = "dead";
      o["nextSpawn"] = seconds_or_null(b.time_ms);
    }
    bosses.push_back(std::move(o));
  }
  Json r = Json::object();
  r["format"] = 1;
  r["server"] = server;
  r["map"] = map.map_id;
  r["observedAt"] = static_cast<int64_t>(std::floor(ts));
  r["bosses"] = std::move(bosses);
  return r;
}

// An empty body counts as an empty object and so ends as nothing, for want of "bosses"; malformed
// JSON is discarded without an exception.
std::optional<Json> BossShare::pooled_bosses(std::string_view body) {
  Json doc = body.empty() ? Json::object() : Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("bosses");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  return std::move(*it);
}

// Only key order is evened out: the same bosses in another array order give another signature.
std::string BossShare::change_signature(const Json& bosses) {
  // nlohmann::json keeps its object keys sorted.
  return nlohmann::json::parse(bosses.dump()).dump();
}

// One slot only: a second map before the next tick replaces the first, whatever its map id.
void BossShare::on_map(const BossMap& map, double ts) {
  if (map.header != 0 || !enabled()) return;
  std::lock_guard lock(mu_);
  pending_map_ = std::make_pair(map, ts);
}

void BossShare::on_boss_death(int64_t npc, double ts) {
  const FieldBoss* boss = field_boss_by_npc(npc);
  if (!boss || !enabled()) return;
  std::lock_guard lock(mu_);
  pending_kills_.emplace_back(boss->world_id, ts);
  // The oldest go first: with 21 entries the front one is erased.
  if (pending_kills_.size() > MAX_PENDING_KILLS)
    pending_kills_.erase(pending_kills_.begin(),
                         pending_kills_.end() - static_cast<long>(MAX_PENDING_KILLS));
}

bool BossShare::busy() const {
  std::lock_guard lock(busy_mu_);
  return busy_;
}

bool BossShare::wait_idle(double limit_s) const {
  std::unique_lock lock(busy_mu_);
  return busy_cv_.wait_for(lock, std::chrono::duration<double>(limit_s), [&] { return !busy_; });
}

void BossShare::tick(double now) {
  // Read once, so that the whole batch carries one server even if set_server runs meanwhile.
  const int64_t server = server_;
  // Returning here keeps the pending map and deaths for a later tick.
  if (!enabled() || server == 0 || busy()) return;
  Work w;
  w.server = server;
  w.now = now;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, ts] : pending_kills_) {
      if (now - ts < MAX_MAP_AGE) {
        Json d = Json::object();
        d["format"] = 1;
        d["server"] = server;
        d["id"] = id;
        d["diedAt"] = static_cast<int64_t>(std::floor(ts));
        w.deaths.push_back(std::move(d));
      }
    }
    if (pending_map_ && now - pending_map_->second < MAX_MAP_AGE) {
      Json report = map_report(server, pending_map_->first, pending_map_->second);
      std::string sig = change_signature(report["bosses"]);
      const int64_t map_id = pending_map_->first.map_id;
      auto it = sent_.find(map_id);
      // An unchanged map sent at 1000 is held back until 1300; a changed one goes at once.
      if (it == sent_.end() || it->second.first != sig || now - it->second.second >= RESEND_SAME) {
        w.report = std::move(report);
        w.map = map_id;
        w.signature = std::move(sig);
      }
    }
    pending_map_.reset();
    pending_kills_.clear();
  }
  // Counted from the start of a fetch, so a failed one also waits the full interval.
  if (now - last_fetch_ >= FETCH_EVERY) {
    w.fetch = true;
    last_fetch_ = now;
  }
  if (!w.report && w.deaths.empty() && !w.fetch) return;
  {
    // Set before the thread starts; set inside it, the next tick could still see the worker as
    // idle.
    std::lock_guard lock(busy_mu_);
    busy_ = true;
  }
  // The previous worker has cleared the busy flag, so it is at its very end: joining is brief.
  if (worker_.joinable()) worker_.join();
  worker_ = start_thread("bossPaylas", log_, [this, w = std::move(w)](std::stop_token stop) {
    try {
      work_(w, stop);
    } catch (...) {
      // Quietly: the next tick tries again.
    }
    std::lock_guard lock(busy_mu_);
    busy_ = false;
    busy_cv_.notify_all();
  });
}

void BossShare::work_(const Work& w, std::stop_token stop) {
  auto post = [&](const char* path, const Json& body) {
    HttpRequest r;
    r.method = HttpMethod::Post;
    r.url = site_ + path;
    r.user_agent = service_user_agent();
    r.headers = {{"Content-Type", "application/json"}};
    r.body = dump_json_ascii(body);
    r.timeout = REQUEST_TIMEOUT;
    r.stop = stop;
    r.max_body = SERVICE_REPLY_MAX;
    return json_reply(http_request(r));
  };
  // Noted only on a 200, so after a failure the next sighting of this map is not taken for a
  // repeat.
  if (w.report && post("/api/v1/bosses/report", *w.report).status == 200)
    sent_[w.map] = {w.signature, w.now};
  for (const Json& d : w.deaths) {
    if (stop.stop_requested()) return;
    post("/api/v1/bosses/kill", d);
  }
  if (w.fetch && !stop.stop_requested()) {
    HttpRequest r;
    r.url = site_ + "/api/v1/bosses?server=" + std::to_string(w.server);
    r.user_agent = service_user_agent();
    r.headers = {{"Accept", "application/json"}};
    r.timeout = REQUEST_TIMEOUT;
    r.stop = stop;
    r.max_body = BOSSES_REPLY_MAX;
    HttpResponse res = http_request(r);
    if (res.status >= 200 && res.status <= 299) {
      // Runs on the worker thread, not on the one that calls tick.
      if (auto bosses = pooled_bosses(res.body)) timers_.merge_shared(w.server, *bosses, w.now);
    }
  }
}

}  // namespace vantrel
