// The outputs' costs: the streaming server answering "/data.json" to eight keep-alive clients
// while a replay feeds the hub at full speed (answers per second and latency percentiles), the
// server's memory after misbehaving peers, the report page of a 24-player fight, and a result
// card from call to PNG (bound by the browser).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "combat/gamedata.hpp"
#include "fixtures.hpp"
#include "hub/app.hpp"
#include "modes/replay.hpp"
#include "outputs/cards.hpp"
#include "outputs/obs_server.hpp"
#include "outputs/report_page.hpp"
#include "platform/fake/clock.hpp"
#include "shell/i18n.hpp"

using namespace vantrel;

namespace {

using Clock = std::chrono::steady_clock;

// The demo raid's events, decoded once.
const std::vector<std::pair<Event, double>>& raid_events() {
  // The static is filled on the first call, by whichever thread makes it, and later calls hand
  // back the same vector. Here that caller is the Feeder's own thread, so the replay is decoded
  // there before the first event reaches the hub.
  static const auto events = [] {
    std::vector<std::pair<Event, double>> out;
    replay(
        std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap",
        [&](const Event& e, double ts) { out.emplace_back(e, ts); }, {}, false);
    return out;
  }();
  return events;
}

// Resident set size from the kernel's status text, where VmRSS is given in kB: 2048 becomes 2.
// Yields 0 if the line can't be found.
double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024;
    }
    // Drops the rest of the line, so the next extraction starts on the following line's key and
    // not on a value.
    std::getline(in, key);
  }
  return 0;
}

// The raid fed again and again, each pass an hour later, as fast as the hub takes it.
class Feeder {
 public:
  explicit Feeder(Hub& hub)
      : thread_([&hub, this] {
          const auto& events = raid_events();
          double shift = 0;
          while (!stop_) {
            for (const auto& [e, ts] : events) {
              // Checked per event as well as per pass, so the destructor doesn't have to wait for
              // a whole replay to finish.
              if (stop_) break;
              hub.on_event(e, ts + shift);
              ++fed_;
            }
            shift += 3600;
          }
        }) {}
  // The thread uses the hub by reference, so the hub must outlive the Feeder. Joining here ends
  // that use, and destroying a still joinable std::thread would terminate the process.
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }
  uint64_t fed() const { return fed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> fed_{0};
  // Declared last so that stop_ and fed_ are initialised before the thread that reads them starts.
  std::thread thread_;
};

void BM_DataJsonUnderReplay(benchmark::State& state) {
  set_data_dir(std::filesystem::path(VANTREL_SOURCE_DIR) / "data");
  const auto root = std::filesystem::temp_directory_path() / "vantrel-bench-obs";
  std::filesystem::create_directories(root);
  Hub hub(root, LogFn{}, false, false, std::make_shared<FakeClock>(2e9, 0.0));
  // The callback holds the hub by reference; the hub is declared first and so is destroyed after
  // the server on every path out.
  auto server = obs_server::start(
      [&hub](ViewKind v) {
        return hub.state(v == ViewKind::AREA ? View::area_total() : View::live()).to_json();
      },
      0);
  if (!server) {
    state.SkipWithError("server did not start");
    return;
  }
  const int clients = 8;
  std::vector<double> latencies;
  uint64_t answers = 0, failures = 0, fed = 0;
  double seconds = 0;
  for (auto _ : state) {
    Feeder feeder(hub);
    // Each client thread writes only its own slot of these two vectors, and they are read only
    // after the joins, so no lock is needed.
    std::vector<std::vector<double>> per(clients);
    std::vector<uint64_t> bad(clients, 0);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&, c] {
        httplib::Client cl("127.0.0.1", server->port());
        cl.set_keep_alive(true);
        cl.set_tcp_nodelay(true);
        cl.set_read_timeout(10, 0);
        while (!stop) {
          // The time covers the whole call, including reading the body. A failed or non-200 answer
          // counts in bad and adds no latency, so the percentiles describe good answers only.
          const auto t0 = Clock::now();
          auto r = cl.Get("/data.json");
          const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
          if (r && r->status == 200)
            per[c].push_back(ms);
          else
            ++bad[c];
        }
      });
    std::this_thread::sleep_for(std::chrono::seconds(3));
    stop = true;
    for (auto& t : threads) t.join();
    // Taken after the joins, so requests still in flight when stop was set are covered by both the
    // count and the time.
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    fed += feeder.fed();
    for (int c = 0; c < clients; ++c) {
      latencies.insert(latencies.end(), per[c].begin(), per[c].end());
      failures += bad[c];
    }
  }
  answers = latencies.size();
  std::sort(latencies.begin(), latencies.end());
  auto pct = [&](double p) {
    // Picks the lower neighbouring rank from the sorted list: with 201 samples, p99 is index 198.
    // No samples gives 0.
    return latencies.empty() ? 0.0 : latencies[size_t(p * double(latencies.size() - 1))];
  };
  state.counters["answers_per_s"] = double(answers) / seconds;
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["failures"] = double(failures);
  state.counters["events_per_s"] = double(fed) / seconds;
  server.reset();
  std::filesystem::remove_all(root);
  set_data_dir(std::nullopt);
}
// Real time, because the work happens in other threads while the benchmark's own thread mostly
// sleeps.
BENCHMARK(BM_DataJsonUnderReplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Returns a connected loopback socket that the caller must close, or -1. A failed socket() also
// ends up there, since connect() then fails on the bad descriptor.
int connect_to(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Resident memory after rounds of 500 idle connections (argument bit 1), megabyte request lines
// (bit 2) and peers that leave in the middle of a 2 MB answer (bit 4): it must level off, not
// grow with the rounds.
void BM_ServerMemoryAfterMisbehavingPeers(benchmark::State& state) {
  const std::string big(2 << 20, 'x');
  auto server = obs_server::start(
      [&big](ViewKind) {
        return Json{{"fight", nullptr}, {"big", big}};
      },
      0);
  if (!server) {
    state.SkipWithError("server did not start");
    return;
  }
  const int port = server->port();
  double first = 0, last = 0;
  int round = 0;
  for (auto _ : state) {
    const int64_t mask = state.range(0);
    std::vector<int> idle;
    for (int i = 0; i < (mask & 1 ? 500 : 0); ++i)
      if (int s = connect_to(port); s >= 0) idle.push_back(s);
    for (int i = 0; i < 8; ++i) {
      // Odd slots send the long request line and need bit 2, even slots ask for the big answer and
      // need bit 4. Mask 7 gives four of each; mask 2 leaves only slots 1, 3, 5 and 7.
      if (!(mask & (i % 2 ? 2 : 4))) continue;
      int s = connect_to(port);
      if (s < 0) continue;
      std::string req = i % 2 ? "GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n"
                              : std::string("GET /data.json HTTP/1.1\r\nHost: x\r\n\r\n");
      size_t sent = 0;
      // The server may hang up before the megabyte is through. MSG_NOSIGNAL turns the resulting
      // SIGPIPE into an error return, which ends the loop.
      while (sent < req.size()) {
        ssize_t k = ::send(s, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (k <= 0) break;
        sent += size_t(k);
      }
      // Blocks until some answer arrives or the connection ends, then takes at most 256 bytes, so
      // most of a 2 MB answer is still unread at the close.
      char buf[256];
      (void)::recv(s, buf, sizeof buf, 0);
      // Linger on with a zero timeout makes close() reset the connection at once instead of
      // shutting it down in order.
      linger l{1, 0};
      setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(s);
    }
    // Asked while the idle connections are still open, so it also shows that they don't keep a new
    // client from being served.
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/meter");
    if (!r || r->status != 200) state.SkipWithError("server stopped answering");
    for (int s : idle) ::close(s);
    // Let the workers see the closed connections.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (round++ == 0 ? first : last) = rss_mb();
  }
  // Round 0 is the baseline and each later round overwrites last, so the gap between the two
  // counters is the growth over the remaining rounds.
  state.counters["rss_after_first_mb"] = first;
  state.counters["rss_after_last_mb"] = last;
}
BENCHMARK(BM_ServerMemoryAfterMisbehavingPeers)
    ->Arg(7)
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

report_page::ReportData report_of_24() {
  report_page::ReportData d;
  FightSnapshot dps = gallery::boss_fight(24, 18, 300);
  d.target = dps.target;
  d.start = dps.start;
  // Every row gets 301 points cycling through one, two and three times damage / 300, with the id
  // shifting the phase. Damage of 300000 gives 1000, 2000 and 3000 in turn; the division is
  // integral, so damage under 300 gives a flat zero line.
  for (const SnapshotRow& r : dps.rows) {
    std::vector<int64_t> line(301);
    for (size_t i = 0; i < line.size(); ++i)
      line[i] = (r.damage / 300) * int64_t(1 + (i + r.id) % 3);
    d.timeline[r.id] = std::move(line);
  }
  // The heal view and the dtps copy must be made before dps is moved from below.
  d.hps = gallery::heal_view(dps);
  d.dtps = dps;
  d.dps = std::move(dps);
  FightReport mine;
  for (int i = 0; i < 12; ++i) {
    mine.cooldowns.push_back({"Skill " + std::to_string(i), 30, 9, 12.5, 1, 0.8});
    mine.skills.push_back({"Skill " + std::to_string(i), 40 - i});
  }
  for (int i = 0; i < 10; ++i) mine.uptime.push_back({"Buff " + std::to_string(i), 0.5});
  d.mine = mine;
  for (int k = 0; k < 5; ++k) {
    DeathReport r;
    r.name = "Oyuncu " + std::to_string(k);
    // Times run from -10.0 to -0.4 in steps of 0.4, and every third row, starting with the first,
    // has its flag set.
    for (int i = 0; i < 25; ++i)
      r.rows.push_back({-10.0 + i * 0.4, "Boss", "Pençe", 5000, i % 3 == 0});
    d.deaths.push_back(r);
  }
  return d;
}

void BM_ReportBuild24Players(benchmark::State& state) {
  set_lang("tr");
  // Built once outside the loop, so only the page building is timed.
  const report_page::ReportData d = report_of_24();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string page = report_page::build(d);
    bytes = page.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["page_kb"] = double(bytes) / 1024;
}
BENCHMARK(BM_ReportBuild24Players)->Unit(benchmark::kMillisecond);

void BM_CardCallToPng(benchmark::State& state) {
  if (!find_browser()) {
    state.SkipWithError("no Chromium-family browser on PATH");
    return;
  }
  const auto dir = std::filesystem::temp_directory_path() / "vantrel-bench-card";
  const FightSnapshot snap = gallery::boss_fight(12, 9);
  for (auto _ : state) {
    cards::Made m = cards::render(snap, dir, cards::CardRecord{true, 50'000, 0}, false);
    if (!m.ok()) state.SkipWithError(m.error.c_str());
  }
  std::filesystem::remove_all(dir);
}
// Real time, since CPU time of this process would leave out what the browser spends in its own.
BENCHMARK(BM_CardCallToPng)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
