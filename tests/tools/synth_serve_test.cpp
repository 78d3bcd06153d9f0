// The synthesizer's live mode: the stream it serves is the scenario's server stream, whole and
// in order, over a real TCP connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include "platform/bytes.hpp"
#include "synth/serve.hpp"
#include "testutil.hpp"

namespace vantrel::synth {
namespace {

// Keeps the vector's order and sorts nothing, so comparing the result with the wire bytes also
// proves the order of the chunks.
std::vector<uint8_t> joined(const std::vector<Chunk>& chunks) {
  std::vector<uint8_t> out;
  for (auto& c : chunks) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
  return out;
}

TEST(ServeChunks, AreTheWholeStreamOnceInOrder) {
  // faults: retransmissions, overlaps, reorderings and a hole; envelope: the stream in length
  // envelopes; both must come out as the plain ordered stream.
  for (const char* name : {"clean", "faults", "envelope", "bundles"}) {
    Capture cap = build_scenario(name, 1);
    // Counts game connections only, because server_chunks takes an index among those and not into
    // cap.conns. After the loop it equals their number, which makes it the first index past the
    // end.
    size_t games = 0;
    for (auto& c : cap.conns) {
      if (!c.game) continue;
      auto chunks = server_chunks(cap, games++);
      ASSERT_FALSE(chunks.empty()) << name;
      // The index was already advanced in the call above, hence the minus one in the message.
      EXPECT_EQ(joined(chunks), c.wire.bytes) << name << " connection " << games - 1;
      for (size_t i = 1; i < chunks.size(); ++i)
        ASSERT_LE(chunks[i - 1].t_ns, chunks[i].t_ns) << name;
    }
    EXPECT_TRUE(server_chunks(cap, games).empty()) << "past the last game connection";
  }
}

TEST(ServeProgram, SendsTheStreamToOneClientAndEnds) {
  auto expected = joined(server_chunks(build_scenario("clean", 1)));
  std::string cmd =
      bin_dir() + "/tools/synth/vantrel-synth serve clean --listen 127.0.0.1:0 --fast";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char line[128] = {};
  // Blocks until the program reports its address. Port 0 lets the system pick a free port, so the
  // number to connect to is known only from this line.
  ASSERT_TRUE(std::fgets(line, sizeof line, p));
  unsigned port = 0;
  ASSERT_EQ(std::sscanf(line, "listening 127.0.0.1:%u", &port), 1) << line;

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  store_net16(sa.sin_port, uint16_t(port));
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  std::vector<uint8_t> got;
  uint8_t buf[65536];
  // recv returns 0 once the server closes the connection, so the loop ends only if the program
  // hangs up after the last byte.
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got.insert(got.end(), buf, buf + n);
  ::close(fd);
  EXPECT_EQ(got, expected);

  ASSERT_TRUE(std::fgets(line, sizeof line, p));
  EXPECT_EQ(std::string(line), "sent " + std::to_string(expected.size()) + " bytes\n");
  int st = ::pclose(p);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

TEST(ServeProgram, UsageErrors) {
  const std::string synth = bin_dir() + "/tools/synth/vantrel-synth serve ";
  for (const char* args :
       {"clean", "clean --listen 127.0.0.1", "clean --listen nowhere:1",
        "nosuch --listen 127.0.0.1:0", "clean --listen 127.0.0.1:0 --bogus",
        "clean --listen 127.0.0.1:0 --wait -1", "raid --conn 5 --listen 127.0.0.1:0"}) {
    // Stays -1 if run cannot start the command, so that case fails too instead of passing on a
    // stale value.
    int status = -1;
    run(synth + args + " 2>/dev/null", &status);
    EXPECT_EQ(status, 2) << args;
  }
}

}  // namespace
}  // namespace vantrel::synth
