// The console mode against a served scenario across two network namespaces joined by a veth
// pair: the meter in the client's namespace sees the game process's connection, listens on it,
// prints the events, records them and shuts down in order on Ctrl+C; and a game client that
// receives its server's whole stream the moment it connects, before any scan can see the
// connection, still gets every packet into the recording.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "combat/gamedata.hpp"
#include "modes/live_mode.hpp"
#include "platform/platform.hpp"
#include "protocol/game.hpp"
#include "protocol/wire.hpp"
#include "shell/json.hpp"
#include "support/files.hpp"
#include "synth/serve.hpp"

extern char** environ;

namespace vantrel {
namespace {
namespace fs = std::filesystem;

std::string bin_dir() {
  const char* bin = std::getenv("VANTREL_BIN_DIR");
  return bin ? bin : VANTREL_BIN_DIR;
}

bool sh(const std::vector<std::string>& argv) {
  auto r = run_child(argv, 10);
  return r.started && r.exit_code == 0;
}

using vantrel::test::slurp;

// Starts `argv` with its output in `out`; the pid, or -1.
pid_t spawn(const std::vector<std::string>& argv, const fs::path& out,
            const std::vector<std::string>& extra_env = {}) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args, env;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (auto& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool wait_for(const std::function<bool()>& pred, double seconds) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<int> wait_exit(pid_t pid, double seconds) {
  int status = 0;
  bool done = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds);
  if (!done) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The event lines of the console's output: "HH:MM:SS line" (log lines start with the date).
std::vector<std::string> console_lines(const std::string& out) {
  std::vector<std::string> got;
  std::istringstream console(out);
  for (std::string line; std::getline(console, line);)
    if (line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ')
      got.push_back(line.substr(9));
  return got;
}

class Namespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    id_ = std::to_string(getpid() % 100000);
    server_ns_ = "vts" + id_;
    client_ns_ = "vtc" + id_;
    if (!sh({"ip", "netns", "add", server_ns_})) GTEST_SKIP() << "cannot make network namespaces";
    made_ = true;
    const std::string vs = "vs" + id_, vc = "vc" + id_;
    bool ok = sh({"ip", "netns", "add", client_ns_}) &&
              sh({"ip", "link", "add", vs, "type", "veth", "peer", "name", vc}) &&
              sh({"ip", "link", "set", vs, "netns", server_ns_}) &&
              sh({"ip", "link", "set", vc, "netns", client_ns_}) &&
              sh({"ip", "-n", server_ns_, "addr", "add", "10.77.0.1/24", "dev", vs}) &&
              sh({"ip", "-n", client_ns_, "addr", "add", "10.77.0.2/24", "dev", vc}) &&
              sh({"ip", "-n", server_ns_, "link", "set", vs, "up"}) &&
              sh({"ip", "-n", client_ns_, "link", "set", vc, "up"}) &&
              sh({"ip", "-n", client_ns_, "link", "set", "lo", "up"});
    if (!ok) GTEST_SKIP() << "cannot join the namespaces with a veth pair";
    dir_ = fs::temp_directory_path() / ("vantrel-e2e-" + id_);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The meter keeps its files beside its executable: run a copy from the temporary folder.
    fs::copy_file(bin_dir() + "/vantrel", dir_ / "vantrel");
  }
  void TearDown() override {
    for (pid_t p : {meter_, server_, web_, client_})
      if (p > 0 && waitpid(p, nullptr, WNOHANG) == 0) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
      }
    if (made_) {
      sh({"ip", "netns", "del", client_ns_});
      sh({"ip", "netns", "del", server_ns_});  // takes the veth pair with it
    }
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::string id_, server_ns_, client_ns_;
  bool made_ = false;
  fs::path dir_;
  pid_t meter_ = -1, server_ = -1, web_ = -1, client_ = -1;
};

bool enter_netns(const std::string& ns) {
  int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY);
  return fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
}

int listen_on(const char* addr, uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(s, 4) != 0) return -1;
  return s;
}

int connect_to(const char* addr, uint16_t port) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, addr, &sa.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return -1;
  return s;
}

// A web server on port 443 beside the game server: the game's connection to it is no game
// connection. Accepts and holds until killed.
// Returns once it listens (or -1), so the game client never connects before it does.
pid_t start_web_server(const std::string& ns) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = fork();
  if (pid != 0) {
    ::close(ready[1]);
    char c = 0;
    bool listening = pid > 0 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (pid > 0 && !listening) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      return -1;
    }
    return pid;
  }
  ::close(ready[0]);
  if (!enter_netns(ns)) _exit(10);
  int l = listen_on("10.77.0.1", 443);
  if (l < 0) _exit(11);
  if (::write(ready[1], "1", 1) != 1) _exit(13);
  ::close(ready[1]);
  for (;;) ::accept(l, nullptr, nullptr);
}

// The game client: a process named like the game, in the client namespace, reading the stream;
// it also holds a connection to the web server and one on its own loopback, neither of which
// may be listed as a game connection.
pid_t start_game_client(const std::string& ns) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!enter_netns(ns)) _exit(10);
  prctl(PR_SET_NAME, "aion2.exe");
  int local = listen_on("127.0.0.1", 7777);
  int loop = connect_to("127.0.0.1", 7777);
  int web = connect_to("10.77.0.1", 443);
  if (local < 0 || loop < 0 || web < 0) _exit(12);
  int s = connect_to("10.77.0.1", 7777);
  if (s < 0) _exit(11);
  char buf[65536];
  while (::recv(s, buf, sizeof buf, 0) > 0) {
  }
  ::close(s);
  ::close(web);
  ::close(loop);
  ::close(local);
  _exit(0);
}

TEST_F(Namespaces, ConsoleModeCapturesAServedFightAndShutsDownOnInterrupt) {
  const auto chunks = synth::server_chunks(synth::build_scenario("raid", 1));
  std::vector<uint8_t> stream;
  for (auto& c : chunks) stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
  Framer direct([](uint16_t, std::span<const uint8_t>, bool) {});
  direct.feed(stream);
  // The console lines the stream's events must give, with the sample data's names.
  set_data_dir(fs::path(VANTREL_SOURCE_DIR) / "data");
  std::vector<std::string> want;
  int64_t decoded = 0;
  Framer lines([&](uint16_t op, std::span<const uint8_t> payload, bool) {
    auto e = parse(op, payload);
    if (!e) return;
    ++decoded;
    if (auto line = describe(*e)) want.push_back(*line);
  });
  lines.feed(stream);
  set_data_dir(std::nullopt);
  ASSERT_GT(want.size(), 1000u);  // the raid's hits, ticks, players and deaths

  server_ = spawn({"ip", "netns", "exec", server_ns_, bin_dir() + "/tools/synth/vantrel-synth",
                   "serve", "raid", "--listen", "10.77.0.1:7777", "--fast", "--wait", "3"},
                  dir_ / "serve.out");
  ASSERT_GT(server_, 0);
  ASSERT_TRUE(wait_for([&] { return slurp(dir_ / "serve.out").starts_with("listening"); }, 20));

  meter_ = spawn(
      {"ip", "netns", "exec", client_ns_, (dir_ / "vantrel").string(), "--konsol", "--kaydet"},
      dir_ / "meter.out", {"VANTREL_DATA=" VANTREL_SOURCE_DIR "/data"});
  ASSERT_GT(meter_, 0);
  ASSERT_TRUE(wait_for(
      [&] { return slurp(dir_ / "meter.out").find("Vantrel başladı") != std::string::npos; }, 20));

  web_ = start_web_server(server_ns_);
  ASSERT_GT(web_, 0);
  pid_t client = start_game_client(client_ns_);
  ASSERT_GT(client, 0);
  auto client_rc = wait_exit(client, 60);
  ASSERT_TRUE(client_rc) << "the client never got the whole stream";
  EXPECT_EQ(*client_rc, 0);
  ASSERT_EQ(wait_exit(server_, 20), 0) << slurp(dir_ / "serve.out");
  server_ = -1;
  // The scan notices the closed connection within a second or two.
  EXPECT_TRUE(wait_for(
      [&] { return slurp(dir_ / "meter.out").find("Oyun bağlantıları: yok") != std::string::npos; },
      10));

  // The queue is not drained at stop: let the processor catch up with what arrived first.
  EXPECT_TRUE(
      wait_for([&] { return console_lines(slurp(dir_ / "meter.out")).size() >= want.size(); }, 60));
  kill(meter_, SIGINT);
  auto meter_rc = wait_exit(meter_, 10);
  meter_ = -1;
  std::string out = slurp(dir_ / "meter.out");
  ASSERT_TRUE(meter_rc) << out;
  EXPECT_EQ(*meter_rc, 0) << out;

  // Only the game server is listed: never the web or the loopback connection.
  EXPECT_NE(out.find("  Oyun bağlantıları: 10.77.0.1:7777\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(":443"), std::string::npos) << out;
  EXPECT_EQ(out.find("127.0.0.1"), std::string::npos) << out;
  EXPECT_NE(out.find("  Dinleme açıldı: 10.77.0.2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  st_listening\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" oyuncu  "), std::string::npos);
  EXPECT_NE(out.find(" (SEN)\n"), std::string::npos);
  EXPECT_NE(out.find(" vuruş   "), std::string::npos);
  EXPECT_NE(out.find(" öldü    "), std::string::npos);

  auto closed = out.find("  Kapandı. paket=");
  ASSERT_NE(closed, std::string::npos) << out;
  std::string last = out.substr(closed + 2);
  last = last.substr(0, last.find('\n'));

  // The recording holds every packet the meter processed: replayed, it gives the same counters.
  auto recs = std::vector<fs::path>(fs::directory_iterator(dir_ / "kayitlar"), {});
  ASSERT_EQ(recs.size(), 1u);
  Pipeline replayed([](const Event&, double) {});
  PcapReader reader = read_pcap(recs[0].string());
  PcapPacket pkt;
  uint64_t packets = 0;
  while (reader.next(pkt)) {
    replayed.process(pkt.data, pkt.ts);
    ++packets;
  }
  EXPECT_EQ(last, "Kapandı. paket=" + std::to_string(packets) +
                      " kaçan=0 çerçeve=" + format_counters(replayed.stats()));
  // And nothing of the stream was missed.
  EXPECT_EQ(replayed.stats().frames, direct.stats().frames);
  EXPECT_EQ(replayed.stats().bundles, direct.stats().bundles);
  EXPECT_EQ(replayed.stats().gaps, 0u);

  // The console printed exactly the lines of the events in the served stream, in order.
  EXPECT_EQ(console_lines(out), want);

  // tshark reads the recording, and the report mode finds the boss fight and every event in it.
  auto tshark = run_child({"tshark", "-r", recs[0].string()}, 30);
  if (tshark.started) {
    EXPECT_EQ(tshark.exit_code, 0);
    EXPECT_EQ(static_cast<uint64_t>(std::count(tshark.out.begin(), tshark.out.end(), '\n')),
              packets);
  }
  auto report = run_child({bin_dir() + "/vantrel", "--rapor", recs[0].string()}, 60);
  ASSERT_TRUE(report.started);
  EXPECT_EQ(report.exit_code, 0) << report.out;
  EXPECT_NE(report.out.find("=== ★ "), std::string::npos) << report.out;
  EXPECT_NE(report.out.find("\nolay: " + std::to_string(decoded) + "  "), std::string::npos)
      << report.out;
}

// A game server that writes its whole stream the moment the client connects, then holds the
// connection until the client closes it. Writes one byte to `ready` once it listens.
pid_t start_instant_server(const std::string& ns, const std::vector<uint8_t>& stream, int ready) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!enter_netns(ns)) _exit(10);
  int l = listen_on("10.77.0.1", 7777);
  if (l < 0 || ::write(ready, "L", 1) != 1) _exit(11);
  int s = ::accept(l, nullptr, nullptr);
  if (s < 0) _exit(12);
  for (size_t off = 0; off < stream.size();) {
    ssize_t n = ::send(s, stream.data() + off, stream.size() - off, MSG_NOSIGNAL);
    if (n <= 0) _exit(13);
    off += size_t(n);
  }
  char buf[256];
  while (::recv(s, buf, sizeof buf, 0) > 0) {
  }
  _exit(0);
}

// The game client: running before it connects (as the game runs its launcher and login first);
// on a byte from `control` it connects and reads `expect` bytes, reports that with a byte to
// `done`, and closes on the next byte from `control`.
pid_t start_instant_client(const std::string& ns, size_t expect, int control, int done) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!enter_netns(ns)) _exit(10);
  prctl(PR_SET_NAME, "aion2.exe");
  char c;
  if (::read(control, &c, 1) != 1) _exit(11);
  int s = connect_to("10.77.0.1", 7777);
  if (s < 0) _exit(12);
  std::vector<char> buf(65536);
  for (size_t got = 0; got < expect;) {
    ssize_t n = ::recv(s, buf.data(), buf.size(), 0);
    if (n <= 0) _exit(13);
    got += size_t(n);
  }
  if (::write(done, "R", 1) != 1 || ::read(control, &c, 1) != 1) _exit(14);
  ::close(s);
  _exit(0);
}

bool read_byte(int fd, double seconds) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, int(seconds * 1000)) == 1 && ::read(fd, &c, 1) == 1;
}

struct Totals {
  int64_t damage = 0, hits = 0, taken = 0;
  bool operator==(const Totals&) const = default;
};

// Damage dealt to others, its hits, and damage taken from others, per player.
std::map<int64_t, Totals> player_totals(const std::vector<Event>& events,
                                        const std::set<int64_t>& players) {
  std::map<int64_t, Totals> out;
  for (int64_t p : players) out[p];
  auto count = [&](int64_t actor, int64_t target, int64_t amount) {
    bool a = players.contains(actor), t = players.contains(target);
    if (a && !t) {
      out[actor].damage += amount;
      ++out[actor].hits;
    } else if (!a && t) {
      out[target].taken += amount;
    }
  };
  for (const Event& e : events) {
    if (auto* h = std::get_if<Hit>(&e)) count(h->actor, h->target, h->damage);
    if (auto* p = std::get_if<Periodic>(&e); p && !p->heal) count(p->actor, p->target, p->amount);
  }
  return out;
}

TEST_F(Namespaces, AConnectionThatReceivesAtOnceLosesNothing) {
  const auto scenario = synth::build_scenario("bundles", 1);
  std::vector<uint8_t> stream;
  for (auto& c : synth::server_chunks(scenario))
    stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
  const auto truth = synth::truth_json(scenario, synth::FileFormat{});
  std::set<int64_t> players;
  std::map<int64_t, Totals> want;
  for (const auto& p : truth["players"]) {
    players.insert(p["entity"].get<int64_t>());
    want[p["entity"].get<int64_t>()] = {p["damage"].get<int64_t>(), p["hits"].get<int64_t>(),
                                        p["taken"].get<int64_t>()};
  }
  ASSERT_FALSE(truth["lost_events"].size()) << "the original capture loses nothing";

  int ready[2], control[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(control), 0);
  ASSERT_EQ(pipe(done), 0);
  server_ = start_instant_server(server_ns_, stream, ready[1]);
  ASSERT_GT(server_, 0);
  ASSERT_TRUE(read_byte(ready[0], 20)) << "the server could not listen";

  meter_ = spawn(
      {"ip", "netns", "exec", client_ns_, (dir_ / "vantrel").string(), "--konsol", "--kaydet"},
      dir_ / "meter.out", {"VANTREL_DATA=" VANTREL_SOURCE_DIR "/data"});
  ASSERT_GT(meter_, 0);
  ASSERT_TRUE(wait_for(
      [&] { return slurp(dir_ / "meter.out").find("Vantrel başladı") != std::string::npos; }, 20));
  client_ = start_instant_client(client_ns_, stream.size(), control[0], done[1]);
  ASSERT_GT(client_, 0);
  // The game process alone, without a connection yet, makes the meter listen.
  EXPECT_TRUE(wait_for(
      [&] {
        return slurp(dir_ / "meter.out").find("  Dinleme açıldı: 10.77.0.2\n") != std::string::npos;
      },
      20));
  ASSERT_EQ(::write(control[1], "C", 1), 1);
  ASSERT_TRUE(read_byte(done[0], 30)) << "the client never got the whole stream";
  // The connection stays up until the scan has seen it, as the game's would.
  EXPECT_TRUE(wait_for(
      [&] {
        return slurp(dir_ / "meter.out").find("  Oyun bağlantıları: 10.77.0.1:7777\n") !=
               std::string::npos;
      },
      20));
  ASSERT_EQ(::write(control[1], "Q", 1), 1);
  EXPECT_EQ(wait_exit(client_, 20), 0);
  client_ = -1;
  EXPECT_EQ(wait_exit(server_, 20), 0);
  server_ = -1;
  for (int fd : {ready[0], ready[1], control[0], control[1], done[0], done[1]}) ::close(fd);
  EXPECT_TRUE(wait_for(
      [&] { return slurp(dir_ / "meter.out").find("Oyun bağlantıları: yok") != std::string::npos; },
      10));

  // The queue is not drained at stop: let the processor print every line the stream holds.
  size_t lines = 0;
  Framer direct([&](uint16_t op, std::span<const uint8_t> payload, bool) {
    if (auto e = parse(op, payload); e && describe(*e)) ++lines;
  });
  direct.feed(stream);
  EXPECT_TRUE(
      wait_for([&] { return console_lines(slurp(dir_ / "meter.out")).size() >= lines; }, 30));
  kill(meter_, SIGINT);
  auto meter_rc = wait_exit(meter_, 10);
  meter_ = -1;
  std::string out = slurp(dir_ / "meter.out");
  ASSERT_TRUE(meter_rc) << out;
  EXPECT_EQ(*meter_rc, 0) << out;
  auto recs = std::vector<fs::path>(fs::directory_iterator(dir_ / "kayitlar"), {});
  ASSERT_EQ(recs.size(), 1u);
  const fs::path& rec = recs[0];

  // Every byte the server sent is in the recording, from its SYN-ACK on.
  std::optional<uint32_t> isn;
  std::vector<uint8_t> got(stream.size());
  std::vector<bool> have(stream.size());
  std::vector<Event> events;
  Pipeline replayed([&](const Event& e, double) { events.push_back(e); });
  PcapReader reader = read_pcap(rec.string());
  PcapPacket pkt;
  while (reader.next(pkt)) {
    replayed.process(pkt.data, pkt.ts);
    auto seg = parse_ip_tcp(pkt.data);
    if (!seg || seg->key.sport != 7777) continue;
    if (seg->syn) isn = seg->seq;
    if (!isn) continue;
    size_t off = uint32_t(seg->seq - *isn - 1);
    for (size_t i = 0; i < seg->payload.size() && off + i < stream.size(); ++i) {
      got[off + i] = seg->payload[i];
      have[off + i] = true;
    }
  }
  ASSERT_TRUE(isn) << "the server's SYN-ACK is not in the recording";
  EXPECT_EQ(size_t(std::count(have.begin(), have.end(), true)), stream.size());
  EXPECT_TRUE(got == stream);
  EXPECT_EQ(replayed.stats().gaps, 0u);
  // And the recording's per-player totals are the original capture's.
  EXPECT_EQ(player_totals(events, players), want);
}

}  // namespace
}  // namespace vantrel
