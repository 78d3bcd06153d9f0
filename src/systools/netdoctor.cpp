/*
 * Measures the way to the game server and words the result as findings, and switches two network
 * settings through NetTools. diagnose gathers adapter, route and ping one after another and passes
 * them to findings, which does no measuring itself. The two setters share change_message for their
 * failures; set_tcp_tweak reads the state before it changes anything, while set_qos reads it
 * afterwards.
 */
#include "systools/netdoctor.hpp"

#include <fmt/format.h>

#include <cmath>

namespace vantrel {

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 gives "2" and 3.5 gives "4".
std::string whole(double v) { return fmt::format("{:.0f}", std::nearbyint(v)); }
std::string tenths(double v) { return fmt::format("{:.1f}", std::nearbyint(v * 10.0) / 10.0); }

}  // namespace

bool is_private(std::string_view ip) {
  auto a = parse_ipv4(ip);
  // Text that does not parse as IPv4 counts as not private, so callers have to rule out a missing
  // address themselves.
  if (!a) return false;
  const auto& b = *a;
  return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && b[1] >= 64 && b[1] <= 127);
}

PingStats ping_stats(NetTools& tools, const std::string& ip, int count) {
  PingRun run = tools.ping(ip, count);
  PingStats s;
  s.sent = run.sent;
  const int got = int(run.replies.size());
  // More replies than pings sent must not give a negative loss.
  s.lost = std::max(0, s.sent - got);
  s.loss = s.sent > 0 ? double(s.lost) / double(s.sent) : 0.0;
  // avg stays empty here, which findings takes as no answer to ping.
  if (got == 0) return s;
  double sum = 0, mx = run.replies.front();
  for (double v : run.replies) {
    sum += v;
    mx = std::max(mx, v);
  }
  const double mean = sum / got;
  s.avg = mean;
  s.max = mx;
  if (got >= 2) {
    double sq = 0;
    for (double v : run.replies) sq += (v - mean) * (v - mean);
    // Divided by the number of replies, not one less: 10 and 14 ms have mean 12 and jitter 2.
    s.jitter = std::sqrt(sq / got);
  }
  return s;
}

std::vector<Finding> findings(const std::optional<NetAdapter>& adapter,
                              const std::vector<RouteHop>& route, const PingStats& ping,
                              std::optional<double> game_ping) {
  std::vector<Finding> out;
  if (adapter) {
    if (adapter->wifi) {
      // An unknown signal strength is treated as weak and shown as "?".
      const bool weak = !adapter->signal || *adapter->signal < 70;
      out.push_back({weak ? "warn" : "info",
                     "nd_wifi",
                     {{"sig", adapter->signal ? std::to_string(*adapter->signal) : "?"}}});
    } else {
      out.push_back({"ok", "nd_cable", {{"speed", adapter->speed}}});
    }
  }

  // Silent hops are left out here, so the checks below can read ms freely. The pointers refer into
  // route.
  std::vector<const RouteHop*> answered;
  for (const RouteHop& h : route)
    if (h.ms) answered.push_back(&h);
  if (!answered.empty()) {
    for (const RouteHop* h : answered)
      if (h->hop == 1) {
        out.push_back({*h->ms > 10 ? "bad" : "ok", "nd_home", {{"ms", whole(*h->ms)}}});
        break;
      }
    // The first answering hop with a public address stands for the provider; private and shared
    // addresses before it are passed over.
    for (const RouteHop* h : answered)
      if (h->ip && !is_private(*h->ip)) {
        out.push_back({*h->ms > 30 ? "warn" : "ok", "nd_isp", {{"ms", whole(*h->ms)}}});
        break;
      }
    // n counts silent hops as well, while ms comes from the last hop that answered.
    out.push_back({"info",
                   "nd_route",
                   {{"n", std::to_string(route.size())}, {"ms", whole(*answered.back()->ms)}}});
  }

  if (ping.avg) {
    // With 20 pings a single lost one is 5 %, already "bad". Loss is judged before jitter.
    const char* level = ping.loss > 0.02 ? "bad" : ping.jitter > 8 ? "warn" : "ok";
    out.push_back({level,
                   "nd_ping",
                   {{"avg", whole(*ping.avg)},
                    {"loss", whole(ping.loss * 100.0)},
                    {"jit", tenths(ping.jitter)}}});
    // For example, 60 ms in the game against a 40 ms ping leaves 20 ms as the rest; a gap of
    // exactly 15 is not reported.
    if (game_ping && *game_ping - *ping.avg > 15) {
      out.push_back({"info",
                     "nd_far",
                     {{"game", whole(*game_ping)},
                      {"edge", whole(*ping.avg)},
                      {"rest", whole(*game_ping - *ping.avg)}}});
    }
  } else {
    out.push_back({"warn", "nd_noping", {}});
  }
  return out;
}

std::vector<Finding> diagnose(NetTools& tools, const std::string& local_ip,
                              const std::string& server_ip, std::optional<double> game_ping) {
  std::optional<NetAdapter> adapter;
  // Without a local address the adapter stays empty and findings says nothing about the
  // connection.
  if (!local_ip.empty()) adapter = tools.adapter_for(local_ip, server_ip);
  auto route = tools.traceroute(server_ip);
  auto ping = ping_stats(tools, server_ip, PING_COUNT);
  return findings(adapter, route, ping, game_ping);
}

Json tcp_tweak_state(NetTools& tools, const std::string& server_ip) {
  QuickAckState s = tools.quickack(server_ip);
  Json j = Json::object();
  if (!s.found) return j;
  j["route"] = s.route;
  j["quickack"] = s.on ? Json(1) : Json(nullptr);
  return j;
}

std::string change_message(const NetChange& c) {
  switch (c.kind) {
    case AdminRun::REFUSED:
      return t("sys_refused");
    case AdminRun::NO_HELPER:
      return t("sys_no_helper");
    default:
      return c.error;
  }
}

TweakResult set_tcp_tweak(NetTools& tools, const std::string& server_ip, bool on,
                          const Json& backup) {
  TweakResult r;
  // Has to be read before set_quickack, as it is the backup for turning the setting off again.
  r.before = tcp_tweak_state(tools, server_ip);
  std::optional<std::string> old_route;
  // The backup matters just when turning off; one without a text "route" leaves old_route empty.
  if (!on && backup.is_object()) {
    auto it = backup.find("route");
    if (it != backup.end() && it->is_string()) old_route = it->get<std::string>();
  }
  NetChange c = tools.set_quickack(server_ip, on, old_route);
  r.ok = c.ok;
  if (!c.ok) r.message = change_message(c);
  return r;
}

QosResult set_qos(NetTools& tools, bool on, const std::vector<std::string>& servers) {
  QosResult r;
  // Turning on needs at least one server; turning off goes ahead with an empty list.
  if (on && servers.empty()) {
    r.message = t("nd_no_game");
    r.state = tools.qos_state();
    return r;
  }
  NetChange c = tools.set_qos(on, servers);
  r.ok = c.ok;
  if (c.ok) {
    // Read back where this process may read the table; else the command's own success says it.
    auto read = tools.qos_state();
    r.state = read ? read : std::optional<bool>(on);
  } else {
    r.message = change_message(c);
    r.state = tools.qos_state();
  }
  return r;
}

}  // namespace vantrel
