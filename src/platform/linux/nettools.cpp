// The network doctor's tools on Linux: /sys/class/net and /proc/net/wireless for the kind of
// connection, iproute2 for the game's interface and the quick-acknowledgement route, tracepath
// or traceroute for the route, iputils ping, and an nftables table of the program's own that
// marks the game's packets.

#include "platform/linux/nettools.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>

#include "platform/files.hpp"

namespace vantrel {
namespace fs = std::filesystem;

namespace net_parse {
namespace {

// The views point into `text`, which must outlive them. A line's "\r" is cut so Windows line ends
// don't stick to the last word. Text that ends in a newline yields one more, empty line, and empty
// text yields a single empty line, so callers must cope with empty lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    start = end + 1;
  }
  return out;
}

// Newlines count as white space here too, which is why route_dev can hand over a whole answer and
// not only one line.
std::vector<std::string> words_of(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number at s[i] ("12", "0.045"); moves i past it.
std::optional<double> number_at(std::string_view s, size_t& i) {
  size_t j = i;
  while (j < s.size() && (is_digit(s[j]) || s[j] == '.')) ++j;
  if (j == i) return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(s.data() + i, s.data() + j, v);
  if (ec != std::errc() || p == s.data() + i) return std::nullopt;
  i = size_t(p - s.data());
  return v;
}

// The last dotted quad on a line.
std::optional<std::string> last_quad(std::string_view line) {
  std::optional<std::string> found;
  for (size_t i = 0; i < line.size();) {
    // A quad may only start where no digit or dot comes before it, so the tail of something longer
    // is not taken for an address.
    if (!is_digit(line[i]) || (i > 0 && (is_digit(line[i - 1]) || line[i - 1] == '.'))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < line.size() && (is_digit(line[j]) || line[j] == '.')) ++j;
    std::string_view cand = line.substr(i, j - i);
    while (!cand.empty() && cand.back() == '.') cand.remove_suffix(1);
    // A run of digits and dots that doesn't parse as an address, such as a time, leaves the
    // earlier find in place.
    if (auto a = parse_ipv4(cand)) found = ipv4_text(*a);
    i = j;
  }
  return found;
}

// Every number directly or after spaces followed by "ms"; "<1" counts as 0.
std::vector<double> ms_values(std::string_view line) {
  std::vector<double> out;
  for (size_t i = 0; i < line.size();) {
    bool below = false;
    size_t k = i;
    if (line[k] == '<') {
      below = true;
      ++k;
    }
    if (k >= line.size() || !is_digit(line[k]) ||
        (i > 0 && !below && (is_digit(line[i - 1]) || line[i - 1] == '.'))) {
      ++i;
      continue;
    }
    size_t j = k;
    auto v = number_at(line, j);
    size_t m = j;
    while (m < line.size() && line[m] == ' ') ++m;
    // The character after "ms" must not be a letter, or a word that merely starts with "ms" would
    // turn the number before it into a time.
    if (v && line.substr(m, 2) == "ms" &&
        (m + 2 >= line.size() || !std::isalpha(static_cast<unsigned char>(line[m + 2])))) {
      out.push_back(below ? 0.0 : *v);
      i = m + 2;
    } else {
      // Steps on by at least one character even if no number could be read, or the loop would
      // never end.
      i = std::max(j, i + 1);
    }
  }
  return out;
}

// No times gives no value rather than 0, so a silent hop can't pass for a very fast one.
std::optional<double> mean(const std::vector<double>& v) {
  if (v.empty()) return std::nullopt;
  double s = 0;
  for (double x : v) s += x;
  return s / double(v.size());
}

}  // namespace

std::vector<RouteHop> tracepath(std::string_view text) {
  // Keyed by hop number, so repeated lines merge and the result comes out in hop order. Two lines
  // for hop 2 with 4.0ms and 6.0ms give one hop of 5.0 ms.
  std::map<int, std::pair<std::vector<double>, std::optional<std::string>>> hops;
  for (std::string_view line : lines_of(text)) {
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    size_t j = i;
    while (j < line.size() && is_digit(line[j])) ++j;
    // The colon must directly follow the digits; this also drops the headings and the closing
    // summary.
    if (j == i || j >= line.size() || line[j] != ':') continue;
    int n = 0;
    std::from_chars(line.data() + i, line.data() + j, n);
    std::string_view rest = line.substr(j + 1);
    // The entry is made before any time is looked for, so a hop that didn't reply still appears in
    // the result.
    auto& h = hops[n];
    for (double v : ms_values(rest)) h.first.push_back(v);
    // A later line without an address doesn't erase one found earlier for the same hop.
    if (auto ip = last_quad(rest)) h.second = ip;
  }
  std::vector<RouteHop> out;
  for (auto& [n, h] : hops) out.push_back({n, mean(h.first), h.second});
  return out;
}

std::vector<RouteHop> traceroute(std::string_view text) {
  std::vector<RouteHop> out;
  for (std::string_view line : lines_of(text)) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t j = i;
    while (j < line.size() && is_digit(line[j])) ++j;
    // The heading starts with a word and drops out here. A line such as "3  * * *" passes and
    // becomes a hop with neither time nor address.
    if (j == i || j >= line.size() || (line[j] != ' ' && line[j] != '\t')) continue;
    int n = 0;
    std::from_chars(line.data() + i, line.data() + j, n);
    std::string_view rest = line.substr(j);
    out.push_back({n, mean(ms_values(rest)), last_quad(rest)});
  }
  return out;
}

PingRun ping(std::string_view text, int count) {
  PingRun r;
  // The requested count stands in until a summary line with a readable number replaces it.
  r.sent = count;
  // Letter case is folded for ASCII; the Turkish capital Ü of "SÜRE" stays, so both forms are
  // looked for.
  std::string low(text);
  for (char& c : low)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  static const std::string_view WORDS[] = {"time", "süre", "sÜre", "zaman"};
  for (size_t i = 0; i < low.size(); ++i) {
    for (std::string_view w : WORDS) {
      if (low.compare(i, w.size(), w) != 0) continue;
      size_t k = i + w.size();
      // The "=" or "<" must follow at once, which keeps the total in the summary ("time 4005ms")
      // from being counted as a reply.
      if (k >= low.size() || (low[k] != '=' && low[k] != '<')) continue;
      const bool below = low[k] == '<';
      ++k;
      size_t j = k;
      auto v = number_at(low, j);
      if (!v) continue;
      while (j < low.size() && low[j] == ' ') ++j;
      if (low.compare(j, 2, "ms") != 0) continue;
      r.replies.push_back(below ? 0.0 : *v);
      // Together with the loop's own ++i this lands just behind "ms".
      i = j + 1;
      break;
    }
  }
  if (auto p = low.find(" packets transmitted"); p != std::string::npos) {
    // Walks back from the phrase over the digits before it; without any digit there, b equals p
    // and the requested count stays.
    size_t b = p;
    while (b > 0 && is_digit(low[b - 1])) --b;
    int sent = 0;
    auto [q, ec] = std::from_chars(low.data() + b, low.data() + p, sent);
    if (ec == std::errc() && q == low.data() + p && b < p) r.sent = sent;
  }
  return r;
}

// Takes the first "dev" that has a word after it; a "dev" at the very end names nothing.
std::optional<std::string> route_dev(std::string_view text) {
  auto w = words_of(text);
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == "dev") return w[i + 1];
  return std::nullopt;
}

std::optional<int> wireless_signal(std::string_view text, std::string_view iface) {
  for (std::string_view line : lines_of(text)) {
    auto w = words_of(line);
    // "wlan0: 0000   54.  -56.  -256 ..."
    if (w.size() < 3 || w[0] != std::string(iface) + ":") continue;
    // The quality is printed with a trailing dot, as in "54.", which is removed before parsing.
    std::string q = w[2];
    while (!q.empty() && q.back() == '.') q.pop_back();
    double v = 0;
    auto [p, ec] = std::from_chars(q.data(), q.data() + q.size(), v);
    if (ec != std::errc() || q.empty()) return std::nullopt;
    // The 54 in the sample line gives 54 * 100 / 70 = 77.1, so 77 %. Quality above 70 is held at
    // 100.
    return int(std::clamp(std::nearbyint(v * 100.0 / 70.0), 0.0, 100.0));
  }
  return std::nullopt;
}

std::optional<int> iw_signal(std::string_view text) {
  auto p = text.find("signal:");
  if (p == std::string_view::npos) return std::nullopt;
  auto w = words_of(text.substr(p + 7));
  if (w.empty()) return std::nullopt;
  int dbm = 0;
  auto [q, ec] = std::from_chars(w[0].data(), w[0].data() + w[0].size(), dbm);
  if (ec != std::errc()) return std::nullopt;
  // -65 dBm gives 2 * 35 = 70 %.
  return std::clamp(2 * (dbm + 100), 0, 100);
}

std::string speed_text(long mbps) {
  // The kernel may report -1 for a link with no known speed; such values become empty text.
  if (mbps <= 0) return "";
  if (mbps >= 1000) {
    const double g = double(mbps) / 1000.0;
    std::ostringstream o;
    // Whole gigabits lose their decimals: 1000 gives "1 Gbps", 2500 gives "2.5 Gbps".
    if (std::fabs(g - std::round(g)) < 1e-9)
      o << long(std::round(g));
    else
      o << std::fixed << std::setprecision(1) << g;
    return o.str() + " Gbps";
  }
  return std::to_string(mbps) + " Mbps";
}

namespace {

// Prefix length of a route's destination word; nothing for a word that is no destination (a
// route type such as "unreachable").
std::optional<int> prefix_of(const std::string& dst) {
  if (dst == "default") return 0;
  auto slash = dst.find('/');
  // Without a slash, substr takes the whole word, and a bare address then counts as a host route
  // of length 32.
  if (!parse_ipv4(dst.substr(0, slash))) return std::nullopt;
  if (slash == std::string::npos) return 32;
  int n = -1;
  auto [p, ec] = std::from_chars(dst.data() + slash + 1, dst.data() + dst.size(), n);
  if (ec != std::errc() || n < 0 || n > 32) return std::nullopt;
  return n;
}

// A route printed without a metric counts as 0, which is the most preferred value.
long metric_of(const std::vector<std::string>& w) {
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == "metric") return std::atol(w[i + 1].c_str());
  return 0;
}

}  // namespace

std::optional<std::string> best_route(std::string_view text) {
  std::optional<std::string> best;
  int best_len = -1;
  long best_metric = 0;
  for (std::string_view line : lines_of(text)) {
    auto w = words_of(line);
    if (w.empty()) continue;
    // Only the word list loses the type; the line that is returned keeps its printed words.
    if (w[0] == "unicast") w.erase(w.begin());
    if (w.empty()) continue;
    auto len = prefix_of(w[0]);
    if (!len) continue;
    long m = metric_of(w);
    if (*len > best_len || (*len == best_len && m < best_metric)) {
      best_len = *len;
      best_metric = m;
      std::string s(line);
      while (!s.empty() && s.back() == ' ') s.pop_back();
      best = s;
    }
  }
  return best;
}

std::vector<std::string> route_words(std::string_view line, bool drop_quickack) {
  // The backslash is in the list because `ip -o` prints one where it joins lines.
  static const std::string_view STATE_FLAGS[] = {
      "linkdown",   "dead",    "pervasive",         "offload", "trap",
      "rt_offload", "rt_trap", "rt_offload_failed", "\\"};
  auto w = words_of(line);
  std::vector<std::string> out;
  for (size_t i = 0; i < w.size(); ++i) {
    if (std::find(std::begin(STATE_FLAGS), std::end(STATE_FLAGS), w[i]) != std::end(STATE_FLAGS))
      continue;
    // The value is skipped along with its name; left behind, it would be a stray word in the
    // command.
    if (drop_quickack && w[i] == "quickack" && i + 1 < w.size()) {
      ++i;
      continue;
    }
    out.push_back(w[i]);
  }
  return out;
}

bool has_quickack(std::string_view line) {
  auto w = words_of(line);
  for (size_t i = 0; i + 1 < w.size(); ++i)
    if (w[i] == "quickack") return w[i + 1] == "1";
  return false;
}

}  // namespace net_parse

namespace {

// Words that come from the system's own route print, or from a backup of it; anything else is
// refused before it reaches a command.
bool plain_word(const std::string& w) {
  // The leading "-" is refused so that no word can be taken as an option.
  return !w.empty() &&
         w.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
             "0123456789./:_-") == std::string::npos &&
         w.front() != '-';
}

std::optional<std::string> tool(std::string_view name) {
  auto p = find_on_path(name, ADMIN_PATH);
  if (!p) return std::nullopt;
  return p->string();
}

std::string first_line(const std::string& s) {
  std::string out = s.substr(0, s.find('\n'));
  while (!out.empty() && (out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return out;
}

// Sorts a run into three failures: the command never ran, it ran out of time, or it ended with a
// nonzero code. For the last the error is the first line of its error output, else of its normal
// output, else the exit code. set_qos searches that text, so it must keep the tool's own words.
NetChange from_admin(const AdminRun& run) {
  NetChange c;
  c.kind = run.kind;
  if (run.kind != AdminRun::RAN) {
    c.error = run.error;
    return c;
  }
  if (run.child.timed_out) {
    c.error = run.child.error;
    return c;
  }
  c.ok = run.child.exit_code == 0;
  if (!c.ok) {
    c.error = first_line(run.child.err.empty() ? run.child.out : run.child.err);
    if (c.error.empty()) c.error = "çıkış kodu " + std::to_string(run.child.exit_code);
  }
  return c;
}

// Questions to the system go through run_child, and the two set_ methods make their changes
// through run_admin with runner_. Nothing is remembered between calls: each one asks the system
// anew, so a changed route or interface is seen at the next call.
class LinuxNetTools final : public NetTools {
 public:
  explicit LinuxNetTools(AdminRunner runner) : runner_(std::move(runner)) {}

  std::optional<NetAdapter> adapter_for(const std::string& local_ip,
                                        const std::string& server_ip) override {
    std::optional<std::string> dev;
    auto ip = tool("ip");
    if (ip && parse_ipv4(server_ip)) {
      std::vector<std::string> argv{*ip, "-o", "route", "get", server_ip};
      // The source address lets the kernel apply routing rules that depend on it, as with several
      // connections or a VPN.
      if (parse_ipv4(local_ip)) argv.insert(argv.end(), {"from", local_ip});
      auto r = run_child(argv, 10);
      if (r.exit_code == 0) dev = net_parse::route_dev(r.out);
    }
    // Second way, when the route lookup gave no device: the interface that carries the local
    // address itself.
    if (!dev && ip && parse_ipv4(local_ip)) {
      auto r = run_child({*ip, "-o", "-4", "addr", "show"}, 10);
      std::istringstream in(r.out);
      std::string line;
      while (std::getline(in, line)) {
        // "2: eth0    inet 10.0.0.5/24 brd ..."
        std::istringstream f(line);
        std::string idx, name, fam, addr;
        if (f >> idx >> name >> fam >> addr && addr.substr(0, addr.find('/')) == local_ip) {
          dev = name;
          break;
        }
      }
    }
    // The name becomes part of a path below, so it must be a single plain path component.
    if (!dev || dev->find('/') != std::string::npos || *dev == "." || *dev == "..")
      return std::nullopt;
    const fs::path sys = fs::path("/sys/class/net") / *dev;
    std::error_code ec;
    if (!fs::exists(sys, ec)) return std::nullopt;
    NetAdapter a;
    a.name = a.guid = *dev;
    // The link's target ends in the driver's name. Interfaces without a device behind them have no
    // such link and keep the default description.
    auto driver = fs::read_symlink(sys / "device" / "driver", ec);
    if (!ec) a.desc = driver.filename().string();
    a.wifi = fs::exists(sys / "wireless", ec) || fs::exists(sys / "phy80211", ec);
    if (auto s = read_regular_file(sys / "speed")) {
      long v = std::atol(s->c_str());
      a.speed = net_parse::speed_text(v);
    }
    if (a.wifi) {
      if (auto w = read_regular_file("/proc/net/wireless"))
        a.signal = net_parse::wireless_signal(*w, a.name);
      // iw is asked only if /proc/net/wireless couldn't be read or had no usable value for this
      // interface.
      if (!a.signal) {
        if (auto iw = tool("iw")) {
          auto r = run_child({*iw, "dev", a.name, "link"}, 15);
          if (r.exit_code == 0) a.signal = net_parse::iw_signal(r.out);
        }
      }
    }
    return a;
  }

  std::vector<RouteHop> traceroute(const std::string& ip) override {
    if (!parse_ipv4(ip)) return {};
    if (auto t = tool("traceroute")) {
      // Even if each of the usual three probes waited its full time in turn, 20 hops take 20 * 3 *
      // 0.6 = 36 s, well within the 120 s limit. The exit code isn't looked at: whatever hops were
      // printed are used.
      auto r = run_child({*t, "-n", "-w", "0.6", "-m", "20", ip}, 120);
      return net_parse::traceroute(r.out);
    }
    if (auto t = tool("tracepath")) {
      auto r = run_child({*t, "-n", "-m", "20", ip}, 120);
      return net_parse::tracepath(r.out);
    }
    return {};
  }

  PingRun ping(const std::string& ip, int count) override {
    auto p = tool("ping");
    if (!p || !parse_ipv4(ip) || count <= 0) return {count, {}};
    // The limit allows 2 s per packet plus 10 s, so 20 s for 5 packets. The exit code is left out
    // on purpose, since ping also ends with an error code when no reply came, and that is a result
    // here.
    auto r = run_child({*p, "-n", "-c", std::to_string(count), "-W", "1", ip}, count * 2.0 + 10);
    if (!r.started) return {count, {}};
    return net_parse::ping(r.out, count);
  }

  QuickAckState quickack(const std::string& server_ip) override {
    QuickAckState s;
    auto ip = tool("ip");
    if (!ip || !parse_ipv4(server_ip)) return s;
    // "to match" lists each route that covers the address, not just the one in use, so best_route
    // has to choose among them.
    auto r = run_child({*ip, "-o", "route", "show", "to", "match", server_ip}, 10);
    if (r.exit_code != 0) return s;
    if (auto line = net_parse::best_route(r.out)) {
      s.found = true;
      s.route = *line;
      s.on = net_parse::has_quickack(*line);
    }
    return s;
  }

  NetChange set_quickack(const std::string& server_ip, bool on,
                         const std::optional<std::string>& old_route) override {
    // The route is read afresh, because the change has to repeat it as it is now.
    QuickAckState now = quickack(server_ip);
    NetChange c;
    if (!now.found) {
      c.error = "oyun sunucusuna giden yol bulunamadı";
      return c;
    }
    // The old quickack pair is dropped first, so switching on never gives the option twice.
    // Switching off without a backup sends just this list, the route with no quickack at all.
    std::vector<std::string> words = net_parse::route_words(now.route, true);
    if (on) {
      words.insert(words.end(), {"quickack", "1"});
    } else if (old_route) {
      // The backup keeps its own quickack pair, so a route that had one before gets it back.
      auto back = net_parse::route_words(*old_route, false);
      // The backup must be the same route (same destination), as the system printed it.
      if (back.empty() || words.empty() || back[0] != words[0]) {
        c.error = "yedekteki yol bu yol değil: " + *old_route;
        return c;
      }
      words = back;
    }
    for (const auto& w : words)
      if (!plain_word(w)) {
        c.error = "beklenmeyen yol: " + now.route;
        return c;
      }
    // The whole route is given again, since `ip route change` sets the route to what it is told
    // and would not keep a gateway or other attribute left out.
    std::vector<std::string> argv{"ip", "route", "change"};
    argv.insert(argv.end(), words.begin(), words.end());
    return from_admin(run_admin(runner_, argv, 15));
  }

  std::optional<bool> qos_state() override {
    auto nft = tool("nft");
    if (!nft) return std::nullopt;
    auto r = run_child({*nft, "list", "table", "ip", std::string(QOS_TABLE)}, 10);
    // Three answers: the table exists, nft says it doesn't, or nothing can be said, for example
    // when listing needs more rights than the program has.
    if (r.exit_code == 0) return true;
    if (r.err.find("No such file or directory") != std::string::npos) return false;
    return std::nullopt;
  }

  NetChange set_qos(bool on, const std::vector<std::string>& servers) override {
    const std::string table = "ip " + std::string(QOS_TABLE);
    if (!on) {
      NetChange c = from_admin(
          run_admin(runner_, {"nft", "delete", "table", "ip", std::string(QOS_TABLE)}, 15));
      // Already gone is what was asked for.
      if (!c.ok && c.kind == AdminRun::RAN && c.error.find("No such file") != std::string::npos) {
        c.ok = true;
        c.error.clear();
      }
      return c;
    }
    std::string set;
    for (const auto& s : servers)
      if (auto a = parse_ipv4(s)) set += (set.empty() ? "" : ", ") + ipv4_text(*a);
    // Stops before anything is changed, so a table from an earlier call stays as it was.
    if (set.empty()) {
      NetChange c;
      c.error = "oyun sunucusu bilinmiyor";
      return c;
    }
    // One transaction: the table made sure of, emptied, and built again with one rule.
    const std::string script =
        "add table " + table + "; delete table " + table + "; add table " + table + "; add chain " +
        table +
        " game_out { type filter hook output priority -150; policy accept; }; "
        "add rule " +
        table + " game_out ip daddr { " + set + " } ip dscp set ef";
    // The first "add table" is there because deleting a missing table would fail the whole script.
    // As the table is rebuilt each time, a new call replaces the earlier server list rather than
    // adding to it.
    return from_admin(run_admin(runner_, {"nft", script}, 15));
  }

 private:
  AdminRunner runner_;
};

}  // namespace

// No tool is looked for here; that happens when a method needs one, so the object can be made on a
// system that lacks them.
std::shared_ptr<NetTools> system_net_tools(AdminRunner runner) {
  return std::make_shared<LinuxNetTools>(std::move(runner));
}

}  // namespace vantrel
