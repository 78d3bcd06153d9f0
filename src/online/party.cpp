/*
 * Answers questions about players from a cache and fills it in the background. get() returns what
 * cache_ holds and queues a missing or stale name; run_ takes names one by one, calls lookup() for
 * a search and a detail request, stores the result or a miss, and saves the file. mu_ guards the
 * cache, queue and pending set, servers_mu_ the noted servers, settings_mu_ the settings and
 * endpoints. No two of them are held at once, and none is held during a request; keep it so, or
 * get() could wait on the network.
 */
#include "online/party.hpp"

#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "online/http.hpp"
#include "platform/files.hpp"
#include "platform/thread.hpp"

namespace vantrel {
namespace {

constexpr std::chrono::milliseconds REQUEST_TIMEOUT{12000};

std::string trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(ws) - b + 1));
}

// Numbers arrive as integers, floats or text. 45.9 gives 45 and "45" gives 45, but "45x" gives
// nothing because stoll stops after two of three characters.
std::optional<int64_t> whole(const Json& j) {
  if (j.is_number_integer()) return j.get<int64_t>();
  if (j.is_number_float()) {
    const double v = j.get<double>();
    // Below 9e15 a double still holds whole numbers exactly and the cast cannot overflow; NaN and
    // infinity fail the first test.
    if (std::isfinite(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
    return std::nullopt;
  }
  if (j.is_string()) {
    try {
      size_t used = 0;
      const std::string& s = j.get_ref<const std::string&>();
      const long long v = std::stoll(s, &used);
      if (used == s.size()) return v;
    } catch (...) {
    }
  }
  return std::nullopt;
}

// The value under `key` of an object, or null.
Json member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// A text or null from a value that should be a text.
Json text_or_null(const Json& v) { return v.is_string() ? v : Json(nullptr); }
// A number or null from a value that should be a number.
Json number_or_null(const Json& v) { return v.is_number() ? v : Json(nullptr); }

// Bad JSON yields null rather than an exception. member() of null is null again, so callers can
// chain lookups without checking each step.
Json parse_bounded(std::string_view body) {
  if (body.empty()) return nullptr;
  Json j = Json::parse(body, nullptr, false);
  return j.is_discarded() ? Json(nullptr) : j;
}

}  // namespace

std::optional<double> PartyMemberInfo::cp() const {
  const Json v = member(data, "cp");
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}
std::optional<int64_t> PartyMemberInfo::level() const {
  const Json v = member(data, "level");
  if (!v.is_number()) return std::nullopt;
  return whole(v);
}
std::optional<std::string> PartyMemberInfo::server() const {
  const Json v = member(data, "server");
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
std::optional<std::string> PartyMemberInfo::cls() const {
  const Json v = member(data, "cls");
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
double PartyMemberInfo::at() const {
  const Json v = member(data, "at");
  return v.is_number() ? v.get<double>() : 0.0;
}
bool PartyMemberInfo::ambiguous() const {
  const Json v = member(data, "ambiguous");
  return v.is_boolean() && v.get<bool>();
}

std::string clean_name(std::string_view tagged) {
  std::string out;
  size_t i = 0;
  while (i < tagged.size()) {
    if (tagged[i] == '<') {
      const size_t close = tagged.find('>', i + 1);
      // Without a closing ">" the "<" is ordinary text: "a<b" stays whole, while "<b> Ada </b>"
      // ends as "Ada".
      if (close != std::string_view::npos) {
        i = close + 1;
        continue;
      }
    }
    out += tagged[i++];
  }
  return trim(out);
}

std::string name_key(std::string_view name) {
  std::string out(name);
  // The cast matters: tolower is undefined for negative values, which non-ASCII bytes are where
  // char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::vector<SearchHit> parse_search_hits(std::string_view body, std::string_view name) {
  std::vector<SearchHit> hits;
  const Json doc = parse_bounded(body);
  const Json list = member(doc, "list");
  if (!list.is_array()) return hits;
  const std::string want = name_key(name);
  for (const Json& item : list) {
    const Json n = member(item, "name");
    if (!n.is_string() || name_key(clean_name(n.get<std::string>())) != want) continue;
    hits.push_back(SearchHit{item, whole(member(item, "serverId")).value_or(0)});
  }
  return hits;
}

PartyMemberInfo build_entry(const SearchHit& hit, std::string_view detail_body,
                            std::string_view region, bool ambiguous, double now) {
  const Json detail = parse_bounded(detail_body);
  const Json profile =
      member(detail, "profile").is_object() ? member(detail, "profile") : Json::object();
  Json ilvl = nullptr;
  const Json stats = member(member(detail, "stat"), "statList");
  if (stats.is_array()) {
    for (const Json& s : stats) {
      if (member(s, "type") == "ItemLevel") {
        ilvl = number_or_null(member(s, "value"));
        break;
      }
    }
  }
  const Json hit_name = member(hit.item, "name");
  Json name = text_or_null(member(profile, "characterName"));
  if (name.is_null()) name = clean_name(hit_name.is_string() ? hit_name.get<std::string>() : "");
  Json e = Json::object();
  e["name"] = name;
  // The key's presence decides, not its type: a profile whose serverName is null gives null, not
  // the hit's server. The level below follows the same rule.
  e["server"] = profile.contains("serverName") ? text_or_null(member(profile, "serverName"))
                                               : text_or_null(member(hit.item, "serverName"));
  e["server_id"] = hit.server_id;
  e["cls"] = text_or_null(member(profile, "className"));
  e["level"] = profile.contains("characterLevel")
                   ? number_or_null(member(profile, "characterLevel"))
                   : number_or_null(member(hit.item, "level"));
  // The search hit is no source for this one, so an entry built without a profile has a null cp
  // and get() keeps it hidden.
  e["cp"] = number_or_null(member(profile, "combatPower"));
  e["ilvl"] = ilvl;
  e["race"] = text_or_null(member(profile, "raceName"));
  e["region"] = std::string(region);
  e["ambiguous"] = ambiguous;
  e["at"] = now;
  return PartyMemberInfo{std::move(e)};
}

PartyInfo::PartyInfo(std::filesystem::path path, SettingsSection settings, LogFn log,
                     std::shared_ptr<Clock> clock, PartyEndpoints endpoints)
    : path_(std::move(path)),
      settings_(std::move(settings)),
      log_(std::move(log)),
      clock_(clock ? std::move(clock) : real_clock()),
      endpoints_(std::move(endpoints)) {
  load_();
  thread_ = start_thread("parti", log_, [this](std::stop_token stop) { run_(stop); });
}

PartyInfo::~PartyInfo() {
  // The stop request reaches the queue wait, the pauses and a running request through the same
  // token. The join comes before the members are destroyed, as run_ still uses them.
  thread_.request_stop();
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void PartyInfo::bind(SettingsSection settings) {
  std::lock_guard lock(settings_mu_);
  settings_ = std::move(settings);
}

void PartyInfo::set_endpoints(PartyEndpoints endpoints) {
  std::lock_guard lock(settings_mu_);
  endpoints_ = std::move(endpoints);
}

bool PartyInfo::enabled() const {
  std::lock_guard lock(settings_mu_);
  return settings_.value("enabled", false);
}

void PartyInfo::load_() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  Json doc = Json::parse(ss.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;
  std::lock_guard lock(mu_);
  for (auto& [key, entry] : doc.items())
    if (entry.is_object()) cache_[key] = entry;
}

void PartyInfo::save_locked_() const {
  Json doc = Json::object();
  for (const auto& [key, entry] : cache_) doc[key] = entry;
  // Invalid UTF-8 from the publisher becomes U+FFFD rather than a failed save.
  replace_file(path_, doc.dump(1, ' ', false, Json::error_handler_t::replace));
}

void PartyInfo::note_server(std::string_view name, int64_t server_id) {
  if (name.empty() || server_id == 0) return;
  std::lock_guard lock(servers_mu_);
  servers_[name_key(name)] = server_id;
}

std::optional<PartyMemberInfo> PartyInfo::get(std::string_view name) {
  if (name.empty() || name.rfind("Oyuncu #", 0) == 0 || name.rfind("Player #", 0) == 0)
    return std::nullopt;
  const std::string key = name_key(name);
  const double now = clock_->wall();
  const bool on = enabled();
  std::lock_guard lock(mu_);
  auto it = cache_.find(key);
  // With an "at" of 1000 the entry is fresh at 44199 and stale at 44200, as the difference must
  // stay below 43200.
  const bool fresh = it != cache_.end() && now - PartyMemberInfo{it->second}.at() < PARTY_TTL;
  if (!fresh && on && !pending_.count(key)) {
    // The key stays here until run_ has stored a result, so repeated calls queue a name once.
    pending_.insert(key);
    q_.emplace_back(name);
    cv_.notify_all();
  }
  if (it == cache_.end()) return std::nullopt;
  PartyMemberInfo info{it->second};
  // A stored miss is hidden from the caller, yet while fresh it still holds back another lookup.
  if (!info.cp()) return std::nullopt;
  return info;
}

std::optional<PartyMemberInfo> PartyInfo::lookup(const std::string& name, const std::string& region,
                                                 std::optional<int64_t> server_id,
                                                 std::stop_token stop) {
  // The given region goes first, then the rest: "as" gives as, eu, nae, naw, la. At worst that is
  // five searches, or four and a search plus one detail request.
  std::vector<std::string> order{region};
  for (std::string_view r : REGIONS)
    if (r != region) order.emplace_back(r);
  auto get = [&](const std::string& url) {
    HttpRequest r;
    r.url = url;
    r.user_agent = std::string(PARTY_UA);
    r.timeout = REQUEST_TIMEOUT;
    r.stop = stop;
    r.max_body = PARTY_REPLY_MAX;
    HttpResponse res = http_request(r);
    // Failures and statuses outside 2xx become an empty body, read later as no hits or no detail.
    return res.status >= 200 && res.status <= 299 ? std::move(res.body) : std::string();
  };
  PartyEndpoints at;
  {
    std::lock_guard lock(settings_mu_);
    at = endpoints_;
  }
  for (const std::string& code : order) {
    if (stop.stop_requested()) return std::nullopt;
    const std::string query = form_encode({{"keyword", name},
                                           {"page", "1"},
                                           {"size", "20"},
                                           {"region", code},
                                           {"localeInfo", "en-US"}});
    std::vector<SearchHit> hits =
        parse_search_hits(get(at.search_host + std::string(PARTY_SEARCH_PATH) + "?" + query), name);
    if (hits.empty()) continue;
    if (server_id) {
      std::vector<SearchHit> same;
      for (const auto& h : hits)
        if (h.server_id == *server_id) same.push_back(h);
      // With no hit on the noted server all hits stay, so an outdated id cannot lose the player.
      if (!same.empty()) hits = std::move(same);
    }
    const SearchHit& hit = hits.front();
    if (!clock_->sleep_for(MIN_GAP, stop)) return std::nullopt;
    const Json id = member(hit.item, "characterId");
    std::string character = id.is_string()   ? id.get<std::string>()
                            : id.is_number() ? id.dump()
                                             : "";
    // The id may already be percent-encoded. Decoding first keeps form_encode from turning "%3D"
    // into "%253D".
    const std::string detail_query = form_encode({{"characterId", percent_decode(character)},
                                                  {"serverId", std::to_string(hit.server_id)},
                                                  {"region", code},
                                                  {"lang", "en-US"}});
    const std::string detail =
        get(at.detail_host + std::string(PARTY_DETAIL_PATH) + "?" + detail_query);
    // Counted after the server filter: three hits with one on the noted server are not ambiguous,
    // two left are.
    return build_entry(hit, detail, code, hits.size() > 1, clock_->wall());
  }
  return std::nullopt;
}

void PartyInfo::run_(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::string name;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, stop, [&] { return !q_.empty(); });
      // The wait also ends on a stop, possibly with an empty queue, so front() must not be reached
      // before this test.
      if (stop.stop_requested()) return;
      name = q_.front();
      q_.pop_front();
    }
    const std::string key = name_key(name);
    std::optional<int64_t> server;
    {
      std::lock_guard lock(servers_mu_);
      if (auto it = servers_.find(key); it != servers_.end()) server = it->second;
    }
    std::string region;
    {
      std::lock_guard lock(settings_mu_);
      region = settings_.value("region", "eu");
    }
    std::optional<PartyMemberInfo> got;
    // An exception leaves got empty and is then stored like a miss; it must not escape and end the
    // thread.
    try {
      got = lookup(name, region, server, stop);
    } catch (const std::exception& e) {
      if (log_) log_("Parti bilgisi alınamadı (" + name + "): " + e.what());
    } catch (...) {
      if (log_) log_("Parti bilgisi alınamadı (" + name + "): bilinmeyen hata");
    }
    // A lookup cut short by the stop looks like a miss, so leave before it is cached and saved.
    if (stop.stop_requested()) return;
    {
      std::lock_guard lock(mu_);
      // A miss gets a time and a null cp, so get() does not queue the name again before PARTY_TTL
      // has passed.
      cache_[key] = got ? got->data : Json{{"at", clock_->wall()}, {"cp", nullptr}};
      // Stored and released under one lock, so get() cannot find the key in neither place and
      // queue it twice.
      pending_.erase(key);
      save_locked_();
      cv_.notify_all();
    }
    if (!clock_->sleep_for(MIN_GAP, stop)) return;
  }
}

size_t PartyInfo::pending() const {
  std::lock_guard lock(mu_);
  return pending_.size();
}

bool PartyInfo::wait_idle(double limit_s) const {
  std::unique_lock lock(mu_);
  // False when the limit passes first. A key leaves pending_ before the closing pause in run_, so
  // this does not wait for that pause.
  return cv_.wait_for(lock, std::chrono::duration<double>(limit_s),
                      [&] { return pending_.empty(); });
}

}  // namespace vantrel
