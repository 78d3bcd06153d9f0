// The console mode against a served scenario across two network namespaces joined by a veth
// pair: the meter in the client's namespace sees the game process's connection, listens on it,
// prints the events, records them and shuts down in order on Ctrl+C.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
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
#include <sstream>
#include <thread>

#include "capture/pcap.hpp"
#include "combat/gamedata.hpp"
#include "modes/live_mode.hpp"
#include "protocol/game.hpp"
#include "capture/pipeline.hpp"
#include "platform/platform.hpp"
#include "protocol/wire.hpp"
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

using vantrel::testing::slurp;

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
    for (pid_t p : {meter_, server_, web_})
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
  pid_t meter_ = -1, server_ = -1, web_ = -1;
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
pid_t start_web_server(const std::string& ns) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (!enter_netns(ns)) _exit(10);
  int l = listen_on("10.77.0.1", 443);
  if (l < 0) _exit(11);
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
  EXPECT_TRUE(wait_for(
      [&] { return console_lines(slurp(dir_ / "meter.out")).size() >= want.size(); }, 60));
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

}  // namespace
}  // namespace vantrel
