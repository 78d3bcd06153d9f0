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
#include "capture/pipeline.hpp"
#include "platform/platform.hpp"
#include "protocol/wire.hpp"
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

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    for (pid_t p : {meter_, server_})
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
  pid_t meter_ = -1, server_ = -1;
};

// The game client: a process named like the game, in the client namespace, reading the stream.
pid_t start_game_client(const std::string& ns) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY);
  if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) _exit(10);
  prctl(PR_SET_NAME, "aion2.exe");
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(7777);
  inet_pton(AF_INET, "10.77.0.1", &sa.sin_addr);
  if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) _exit(11);
  char buf[65536];
  while (::recv(s, buf, sizeof buf, 0) > 0) {
  }
  ::close(s);
  _exit(0);
}

TEST_F(Namespaces, ConsoleModeCapturesAServedFightAndShutsDownOnInterrupt) {
  const auto chunks = synth::server_chunks(synth::build_scenario("raid", 1));
  std::vector<uint8_t> stream;
  for (auto& c : chunks) stream.insert(stream.end(), c.bytes.begin(), c.bytes.end());
  Framer direct([](uint16_t, std::span<const uint8_t>, bool) {});
  direct.feed(stream);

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

  kill(meter_, SIGINT);
  auto meter_rc = wait_exit(meter_, 10);
  meter_ = -1;
  std::string out = slurp(dir_ / "meter.out");
  ASSERT_TRUE(meter_rc) << out;
  EXPECT_EQ(*meter_rc, 0) << out;

  EXPECT_NE(out.find("  Oyun bağlantıları: 10.77.0.1:7777\n"), std::string::npos) << out;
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
}

}  // namespace
}  // namespace vantrel
