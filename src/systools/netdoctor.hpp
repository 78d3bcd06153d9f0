#pragma once
// The network doctor: where the latency to the game server builds up (kind of connection, the
// route's home router and provider, loss and jitter by ping, and how much of the game's own
// latency lies beyond the player's line), and two reversible network settings: TCP quick
// acknowledgement on the route to the game server, and DSCP 46 on the game's packets. Every
// function blocks; windows call them on background threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systools.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"

namespace vantrel {

struct Finding {
  std::string level;  // "ok", "warn", "bad", "info"
  std::string key;    // text key
  std::vector<TextArg> args;
};

struct PingStats {
  int sent = 0;
  int lost = 0;
  double loss = 0;  // lost / sent
  std::optional<double> avg;
  double jitter = 0;  // population standard deviation of the replies
  std::optional<double> max;
};

inline constexpr int PING_COUNT = 20;

// 10/8, 172.16/12, 192.168/16 and the shared space 100.64/10; false for "".
bool is_private(std::string_view ip);

PingStats ping_stats(NetTools& tools, const std::string& ip, int count = PING_COUNT);
// About 30 s or more: the route and 20 pings.
std::vector<Finding> diagnose(NetTools& tools, const std::string& local_ip,
                              const std::string& server_ip, std::optional<double> game_ping);
// The findings of a route and a ping run already measured (the rules of diagnose).
std::vector<Finding> findings(const std::optional<NetAdapter>& adapter,
                              const std::vector<RouteHop>& route, const PingStats& ping,
                              std::optional<double> game_ping);

// {"route": the route to the server as the system prints it, "quickack": 1 or null}; an empty
// object when no route to the server is found. Also the backup kept as "tcp_backup".
Json tcp_tweak_state(NetTools& tools, const std::string& server_ip);

struct TweakResult {
  bool ok = false;
  std::string message;  // the failure, in the user's words
  Json before;
};
// On: the route gets quick acknowledgement; `before` is the state before, to keep as the backup.
// Off: the backed-up route comes back (without a backup the route only loses the setting).
TweakResult set_tcp_tweak(NetTools& tools, const std::string& server_ip, bool on,
                          const Json& backup);

struct QosResult {
  bool ok = false;
  std::string message;
  std::optional<bool> state;  // after the change; nothing when it cannot be told
};
QosResult set_qos(NetTools& tools, bool on, const std::vector<std::string>& servers);

// The words for a failed network change: a refusal as the elevation's refusal, else the
// system's text.
std::string change_message(const NetChange& c);

}  // namespace vantrel
