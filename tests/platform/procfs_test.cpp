// The /proc readers on trees built in a temporary folder, and the interfaces' addresses in a
// network namespace of the test's own.

#include "platform/linux/procfs.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fake/capture_sources.hpp"

namespace vantrel {
namespace {
namespace fs = std::filesystem;

// Gives each test its own small /proc tree. The readers take the root folder as an argument, so
// they never touch the real /proc here.
class ProcTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid separates test processes running at once and the counter separates tests within one.
    // Removing the folder first clears what an earlier process with the same pid may have left.
    root_ = fs::temp_directory_path() / fmt::format("vantrel-proc-{}-{}", getpid(), counter_++);
    fs::remove_all(root_);
    fs::create_directories(root_ / "net");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Takes a string_view and writes in binary so that the NUL bytes inside a cmdline reach the
  // file.
  void write(const fs::path& rel, std::string_view bytes) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel, std::ios::binary) << bytes;
  }
  // An empty comm writes no comm file at all, while cmdline is always written, even if empty.
  void process(int pid, std::string_view comm, std::string_view cmdline) {
    fs::create_directories(root_ / std::to_string(pid) / "fd");
    if (!comm.empty()) write(fmt::format("{}/comm", pid), comm);
    write(fmt::format("{}/cmdline", pid), cmdline);
  }
  // The link's target need not exist: for sockets and pipes only the text of the link matters, as
  // in the real fd folder.
  void fd(int pid, int n, const std::string& target) {
    fs::create_symlink(target, root_ / std::to_string(pid) / "fd" / std::to_string(n));
  }
  // One net/tcp line as the kernel prints it: the address's 32-bit value in hex (first octet in
  // the low byte), the port in hex, the state in hex.
  static std::string tcp_line(int sl, Ipv4 l, uint16_t lp, Ipv4 r, uint16_t rp, unsigned st,
                              uint64_t inode) {
    auto addr = [](Ipv4 a) {
      return fmt::format("{:02X}{:02X}{:02X}{:02X}", a[3], a[2], a[1], a[0]);
    };
    // Ports are not swapped like addresses: 7777 is printed as 1E61. The inode is the tenth
    // column, counting each colon-joined pair as one.
    return fmt::format(
        "{:4}: {}:{:04X} {}:{:04X} {:02X} 00000000:00000000 00:00000000 00000000  1000        0 "
        "{} 1 0000000000000000 20 4 30 10 -1\n",
        sl, addr(l), lp, addr(r), rp, st, inode);
  }

  fs::path root_;
  static inline int counter_ = 0;
};

TEST_F(ProcTree, ProcessNamesFromCommAndFirstArgument) {
  // The explicit length keeps the bytes after the first NUL; a string built from the literal alone
  // would end there.
  process(100, "aion2.exe\n", std::string("/opt/game/aion2.exe\0--x\0", 25));
  // Under a compatibility layer the executable is the loader; the first argument has the
  // Windows image path.
  process(200, "wine64-preload\n", std::string("C:\\Games\\AION2.exe\0-lang\0", 25));
  // The comm and the file name of the first argument are both "bash", so the name is expected
  // once.
  process(300, "bash\n", std::string("/bin/bash\0", 10));
  process(400, "", "");  // a process that ended while being read
  // Neither "sys" nor "self" is a number. If the link were followed as a process, pid 100 would be
  // listed twice.
  fs::create_directories(root_ / "sys");
  fs::create_directory_symlink(root_ / "100", root_ / "self");

  auto list = read_processes(root_);
  // Folder entries come in no fixed order, so the list is sorted before it is checked by index.
  std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  // Pids 100, 200 and 300 remain; 400 has no name to offer and is left out.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].pid, 100);
  EXPECT_EQ(list[0].names, std::vector<std::string>{"aion2.exe"});
  EXPECT_EQ(list[1].pid, 200);
  EXPECT_EQ(list[1].names, (std::vector<std::string>{"wine64-preload", "AION2.exe"}));
  EXPECT_EQ(list[2].names, std::vector<std::string>{"bash"});
}

TEST_F(ProcTree, TcpRowsWithOwnersFromSocketLinks) {
  std::string tcp =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
      "timeout inode\n";
  tcp += tcp_line(0, {0, 0, 0, 0}, 8080, {0, 0, 0, 0}, 0, 0x0A, 111);             // listen
  tcp += tcp_line(1, {10, 0, 0, 2}, 50000, {192, 168, 1, 5}, 7777, 0x01, 12345);  // game
  tcp += tcp_line(2, {10, 0, 0, 2}, 50001, {203, 0, 113, 9}, 443, 0x01, 12346);   // game, web
  tcp += tcp_line(3, {10, 0, 0, 2}, 50002, {198, 51, 100, 1}, 22, 0x01, 777);     // other pid
  tcp += tcp_line(4, {10, 0, 0, 2}, 50003, {192, 168, 1, 5}, 7777, 0x06, 0);      // time-wait
  // Must be dropped without losing the rest: the header and this line give no row, which leaves
  // five.
  tcp += "garbage line\n";
  write("net/tcp", tcp);
  process(100, "aion2.exe\n", "");
  fd(100, 3, "socket:[12345]");
  fd(100, 4, "socket:[12346]");
  // Has the same number as a socket's inode but is a pipe, so it is no evidence of a socket's
  // owner.
  fd(100, 5, "pipe:[12345]");
  fd(100, 6, "/dev/null");
  process(300, "ssh\n", "");
  fd(300, 3, "socket:[777]");

  // Only the descriptors of pid 100 are looked up, so row 3 stays without an owner although pid
  // 300 holds inode 777.
  auto rows = read_tcp_table(root_, {100});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 5u);
  const TcpRow& listen = (*rows)[0];
  EXPECT_EQ(listen.state, TCP_STATE_LISTEN);
  EXPECT_EQ(listen.local_port, 8080);
  const TcpRow& game = (*rows)[1];
  EXPECT_EQ(game.state, TCP_STATE_ESTABLISHED);
  EXPECT_EQ(game.local, (Ipv4{10, 0, 0, 2}));
  EXPECT_EQ(game.local_port, 50000);
  EXPECT_EQ(game.remote, (Ipv4{192, 168, 1, 5}));
  EXPECT_EQ(game.remote_port, 7777);
  EXPECT_EQ(game.pid, 100);
  EXPECT_EQ((*rows)[2].pid, 100);
  EXPECT_EQ((*rows)[2].remote_port, 443);
  EXPECT_EQ((*rows)[3].pid, 0) << "only the asked owners are resolved";
  EXPECT_EQ((*rows)[4].state, 11u);  // time-wait in the table's numbering
  EXPECT_EQ((*rows)[4].pid, 0) << "inode 0 belongs to nobody";

  // An empty set asks for every owner, and now inode 777 leads to pid 300.
  auto all = read_tcp_table(root_, {});
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)[3].pid, 300);
}

// SetUp makes the net folder but no tcp file; that must differ from a table that is there and has
// no rows.
TEST_F(ProcTree, MissingTcpTableIsNothing) { EXPECT_FALSE(read_tcp_table(root_, {1})); }

// Kernel state 1 (established) becomes 5 and 10 (listen) becomes 2. The values 0 and 12 lie just
// outside the kernel's range and become 0.
TEST(TcpState, KernelNumberingMapsToTable) {
  struct Case {
    unsigned kernel;
    uint32_t table;
  } cases[] = {{1, 5}, {2, 3},  {3, 4},  {4, 6},  {5, 7}, {6, 11}, {7, 1},
               {8, 8}, {9, 10}, {10, 2}, {11, 9}, {0, 0}, {12, 0}};
  for (auto c : cases) EXPECT_EQ(tcp_state_from_kernel(c.kernel), c.table) << c.kernel;
}

TEST(Ipv4Text, RoundTripAndRejects) {
  EXPECT_EQ(ipv4_text({192, 168, 1, 5}), "192.168.1.5");
  EXPECT_EQ(parse_ipv4("10.0.0.255"), (Ipv4{10, 0, 0, 255}));
  // Each text breaks the form in its own way: too few parts, a trailing dot, an octet above 255,
  // letters, an empty part or a trailing space.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "a.b.c.d", "1..2.3", "1.2.3.4 "})
    EXPECT_FALSE(parse_ipv4(bad)) << bad;
}

// The whole name must match, so a longer suffix or prefix rules out 1 and 2. Process 4 matches by
// its second name, and 5 has none to match.
TEST(GamePids, AnyNameOfAProcessInAnyCase) {
  FakeProcesses procs;
  procs.set({{1, {"aion2.exe.bak"}},
             {2, {"xaion2.exe"}},
             {3, {"AION2.EXE"}},
             {4, {"wine64-preloader", "Aion2.exe"}},
             {5, {}}});
  EXPECT_EQ(find_game_pids(procs), (std::set<int>{3, 4}));
  procs.set({});
  EXPECT_TRUE(find_game_pids(procs).empty());
}

TEST(SystemProcesses, FindsThisProcess) {
  auto list = system_processes()->list();
  auto self = std::find_if(list.begin(), list.end(), [](auto& e) { return e.pid == getpid(); });
  ASSERT_NE(self, list.end());
  EXPECT_FALSE(self->names.empty());
}

// Exit code 0 when, in a new network namespace, only the addresses of interfaces that are up
// and not loopback are listed.
int up_addresses_check() {
  // Moves the calling process itself into the new namespace, so this must run in a child. The
  // programs started below inherit the namespace.
  if (unshare(CLONE_NEWNET) != 0) return 2;
  // v1 has an address but is never brought up, and lo is up but loopback, so each is excluded for
  // a different reason. Both addresses of v0 must be listed.
  for (const char* cmd : {"ip link add v0 type veth peer name v1", "ip addr add 10.9.0.1/24 dev v0",
                          "ip addr add 10.9.0.7/24 dev v0", "ip addr add 10.9.1.1/24 dev v1",
                          "ip link set v0 up", "ip link set lo up"}) {
    std::vector<std::string> argv;
    std::istringstream words(cmd);
    // The command is started from an argument list, not through a shell, so it is split at the
    // spaces here.
    for (std::string w; words >> w;) argv.push_back(w);
    auto r = run_child(argv, 10);
    if (!r.started || r.exit_code != 0) return 3;
  }
  auto got = system_local_addresses()->up_addresses();
  if (!got) return 4;
  std::sort(got->begin(), got->end());
  return *got == std::vector<Ipv4>{{10, 9, 0, 1}, {10, 9, 0, 7}} ? 0 : 1;
}

TEST(LocalAddresses, OnlyInterfacesThatAreUpAndNotLoopback) {
  if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // A failed expectation in the child would not reach the parent's test run, so the result travels
  // as the exit code. _exit also skips the exit handlers and buffered output copied from the
  // parent.
  if (pid == 0) _exit(up_addresses_check());
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  int rc = WEXITSTATUS(status);
  // Codes 2 and 3 mean the setup was impossible on this machine, which says nothing about the
  // address listing; 1 and 4 still fail.
  if (rc == 2 || rc == 3) GTEST_SKIP() << "cannot make a network namespace with a veth pair";
  EXPECT_EQ(rc, 0) << "1: wrong addresses, 4: not listed";
}

}  // namespace
}  // namespace vantrel
