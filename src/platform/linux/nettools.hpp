#pragma once
// The readers behind the network tools, on the text the tools print, so tests can feed them
// what the tools print on other machines.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systools.hpp"

namespace vantrel::net_parse {

// `tracepath -n`: one hop per hop number (a number printed twice is one hop; "no reply" has no
// time), the "N?:" line of the local host left out.
std::vector<RouteHop> tracepath(std::string_view text);
// `traceroute -n` (and lines of the same shape): a line that begins with a number followed by
// white space is a hop; its times are the numbers followed by "ms" ("<1" counts as 0); its
// address the last dotted quad.
std::vector<RouteHop> traceroute(std::string_view text);
// Reply times of `ping`: "time", "süre" or "zaman", "=" or "<", a number and "ms", in any letter
// case; a time written with "<" counts as 0. `sent` from "N packets transmitted" when printed.
PingRun ping(std::string_view text, int count);

// The "dev" of an `ip route get` answer.
std::optional<std::string> route_dev(std::string_view text);
// Wi-Fi signal in percent: the link quality of `iface` in /proc/net/wireless (of 70), or the
// "signal: -N dBm" of `iw dev IF link` (-100 dBm is 0 %, -50 dBm and above 100 %).
std::optional<int> wireless_signal(std::string_view proc_net_wireless, std::string_view iface);
std::optional<int> iw_signal(std::string_view iw_link);
// A link speed in Mbit/s as text: "1 Gbps", "2.5 Gbps", "100 Mbps".
std::string speed_text(long mbps);

// The route for `dst` among the lines of `ip -o route show to match`: the longest prefix, then
// the lowest metric; unicast routes only.
std::optional<std::string> best_route(std::string_view text);
// The words of a route line as `ip route change` takes them: flags that only describe its state
// left out, and a "quickack N" pair removed when `drop_quickack`.
std::vector<std::string> route_words(std::string_view line, bool drop_quickack);
// Whether a route line carries "quickack 1".
bool has_quickack(std::string_view line);

}  // namespace vantrel::net_parse
