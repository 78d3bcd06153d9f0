#pragma once
// Party members' combat power, level and server from the game publisher's public character data:
// a name search, then the character's detail. Answers come from a disk cache at once; names are
// looked up in the background on the thread "parti", one at a time with pauses, and stay valid
// for TTL. Names repeat across servers, so the server the game's own kill messages gave for a
// name is preferred among the search hits.

#include <array>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"

namespace vantrel {

inline constexpr std::string_view PARTY_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Vantrel/1.0";
inline constexpr std::string_view PARTY_SEARCH_PATH = "/aion2global/search/v2/character";
inline constexpr std::string_view PARTY_DETAIL_PATH = "/api/character/info";
// The publisher's two sites, build settings (origins without a trailing slash).
inline constexpr std::string_view PARTY_SEARCH_HOST = VANTREL_PARTY_SEARCH_HOST;
inline constexpr std::string_view PARTY_DETAIL_HOST = VANTREL_PARTY_DETAIL_HOST;
inline constexpr std::array<std::string_view, 5> REGIONS = {"eu", "nae", "naw", "as", "la"};
inline constexpr double PARTY_TTL = 43200;
inline constexpr double MIN_GAP = 1.0;
inline constexpr std::string_view PARTY_FILE = "partibilgisi.json";
// A search page of 20 hits or a character's detail is far below this.
inline constexpr size_t PARTY_REPLY_MAX = 2u << 20;

// One cache entry.
struct PartyMemberInfo {
  Json data = Json::object();

  std::optional<double> cp() const;
  std::optional<int64_t> level() const;
  std::optional<std::string> server() const;
  std::optional<std::string> cls() const;
  double at() const;
  bool ambiguous() const;
};

// Tags (a "<", the shortest run up to ">") removed and white space trimmed.
std::string clean_name(std::string_view tagged);
// ASCII letters lowered; the cache key of a name.
std::string name_key(std::string_view name);

struct SearchHit {
  Json item;  // the entry of the answer's "list"
  int64_t server_id = 0;
};
// The entries of a search answer whose cleaned "name" equals `name` (lower-cased compare); none
// for a body that is not JSON or has no "list".
std::vector<SearchHit> parse_search_hits(std::string_view body, std::string_view name);
// The entry from the chosen hit and the detail answer (empty or not JSON: no detail).
PartyMemberInfo build_entry(const SearchHit& hit, std::string_view detail_body,
                            std::string_view region, bool ambiguous, double now);

struct PartyEndpoints {
  std::string search_host{PARTY_SEARCH_HOST};
  std::string detail_host{PARTY_DETAIL_HOST};
};

class PartyInfo {
 public:
  // Loads the cache at `path` and starts the thread "parti". `settings` is the "party" object.
  PartyInfo(std::filesystem::path path, SettingsSection settings, LogFn log = {},
            std::shared_ptr<Clock> clock = real_clock(), PartyEndpoints endpoints = {});
  ~PartyInfo();
  PartyInfo(const PartyInfo&) = delete;
  PartyInfo& operator=(const PartyInfo&) = delete;

  void bind(SettingsSection settings);
  bool enabled() const;
  // Where later lookups go (stand-ins of the publisher's sites).
  void set_endpoints(PartyEndpoints endpoints);

  void note_server(std::string_view name, int64_t server_id);
  // Never waits on the network: the cached entry when it has a CP (also while it is refreshed),
  // queueing a lookup when the entry is missing or stale and the feature is on.
  std::optional<PartyMemberInfo> get(std::string_view name);

  // One lookup on the caller's thread; nothing when no region had a hit.
  std::optional<PartyMemberInfo> lookup(const std::string& name, const std::string& region,
                                        std::optional<int64_t> server_id,
                                        std::stop_token stop = {});

  // Names queued or being looked up.
  size_t pending() const;
  // Waits until nothing is pending (tests).
  bool wait_idle(double limit_s = 30) const;

 private:
  void run_(std::stop_token stop);
  void load_();
  void save_locked_() const;

  std::filesystem::path path_;
  mutable std::mutex settings_mu_;
  SettingsSection settings_;
  LogFn log_;
  std::shared_ptr<Clock> clock_;
  PartyEndpoints endpoints_;  // guarded by settings_mu_

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::map<std::string, Json> cache_;
  std::deque<std::string> q_;
  std::set<std::string> pending_;
  std::mutex servers_mu_;
  std::map<std::string, int64_t> servers_;

  std::jthread thread_;
};

}  // namespace vantrel
