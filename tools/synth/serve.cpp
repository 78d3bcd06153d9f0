/*
 * Plays the server side of one game connection of a scenario over a real TCP socket.
 * server_chunks() reduces the captured segments to the plain byte stream with send times, and
 * serve_main() listens, accepts a single client and sends the chunks at their original pace or at
 * once. Everything is prepared before the socket opens, so a bad scenario fails without a listener
 * ever appearing. Exit code 2 stands for wrong arguments or scenario, 1 for a socket error.
 */
#include "synth/serve.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "platform/bytes.hpp"

namespace vantrel::synth {

// Returns the stream in order without repeats, or nothing if there is no such connection. index
// counts game connections only.
std::vector<Chunk> server_chunks(const Capture& c, size_t index) {
  std::vector<Chunk> out;
  const Conn* conn = nullptr;
  for (const auto& k : c.conns)
    if (k.game && index-- == 0) {
      conn = &k;
      break;
    }
  if (!conn) return out;
  const auto& bytes = conn->wire.bytes;
  size_t sent = 0;
  for (const auto& s : conn->segs) {
    size_t end = std::min(s.off + s.len, bytes.size());
    // Bytes already covered are a retransmission or a late segment and are skipped. With segments
    // 0-100, 200-300 and 100-200 in that order, the second chunk carries 100-300 and the third
    // segment adds nothing.
    if (end <= sent) continue;
    out.push_back(
        {s.t_ns, std::vector<uint8_t>(bytes.begin() + long(sent), bytes.begin() + long(end))});
    sent = end;
  }
  // Stream bytes that no segment reached go out with the last chunk, so the client still gets the
  // whole stream.
  if (sent < bytes.size() && !out.empty())
    out.back().bytes.insert(out.back().bytes.end(), bytes.begin() + long(sent), bytes.end());
  // Keep times non-decreasing: a reordered segment's bytes may ride on a later segment.
  for (size_t i = 1; i < out.size(); ++i) out[i].t_ns = std::max(out[i].t_ns, out[i - 1].t_ns);
  return out;
}

namespace {

int usage() {
  std::fputs(
      "usage: vantrel-synth serve SCENARIO --listen ADDR:PORT [--seed N] [--fast] [--conn N]\n"
      "                           [--wait SECONDS]\n",
      stderr);
  return 2;
}

// send() may take only part of the data, so it loops until all is gone. MSG_NOSIGNAL makes a
// closed peer an ordinary error instead of a SIGPIPE that ends the process; errno is left for the
// caller to print.
bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

}  // namespace

int serve_main(int argc, char** argv) {
  std::string scenario, listen;
  uint64_t seed = 1;
  size_t conn = 0;
  bool fast = false;
  double wait_s = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so it is not read again
    // as an option.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--listen") {
      if (!value(listen)) return usage();
    } else if (a == "--seed") {
      if (!value(v)) return usage();
      seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--conn") {
      if (!value(v)) return usage();
      conn = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--wait") {
      if (!value(v)) return usage();
      char* e = nullptr;
      wait_s = std::strtod(v.c_str(), &e);
      if (!e || *e || wait_s < 0) return usage();
    } else if (a == "--fast") {
      fast = true;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else if (scenario.empty()) {
      scenario = a;
    } else {
      return usage();
    }
  }
  // The last colon separates the port; without one the argument is refused.
  auto colon = listen.rfind(':');
  if (scenario.empty() || colon == std::string::npos) return usage();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  char* end = nullptr;
  long port = std::strtol(listen.c_str() + colon + 1, &end, 10);
  if (!end || *end || port < 0 || port > 65535 ||
      inet_pton(AF_INET, listen.substr(0, colon).c_str(), &sa.sin_addr) != 1)
    return usage();
  store_net16(sa.sin_port, uint16_t(port));

  std::vector<Chunk> chunks;
  try {
    chunks = server_chunks(build_scenario(scenario, seed, 16), conn);
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  if (chunks.empty()) {
    std::fprintf(stderr, "scenario %s has no game connection %zu\n", scenario.c_str(), conn);
    return 2;
  }

  int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  socklen_t len = sizeof sa;
  // len goes in as the size of sa, and getsockname() overwrites sa with the address really bound,
  // including the port the system chose.
  if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(ls, 1) != 0 || ::getsockname(ls, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    std::fprintf(stderr, "cannot listen on %s: %s\n", listen.c_str(), std::strerror(errno));
    return 1;
  }
  char host[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
  // The line a caller waits for: the port is known now, also when 0 was asked for.
  std::printf("listening %s:%u\n", host, unsigned(load_net16(sa.sin_port)));
  // Output to a pipe is buffered, so without the flush a waiting caller would not see the line
  // while this process blocks in accept.
  std::fflush(stdout);

  int fd = ::accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(ls);
  if (fd < 0) {
    std::fprintf(stderr, "accept: %s\n", std::strerror(errno));
    return 1;
  }
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A passive listener notices the connection only after it is up; give it that time.
  if (wait_s > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
  // Taken after the wait, so the pause delays the whole schedule and does not eat into it.
  const auto start = std::chrono::steady_clock::now();
  const int64_t t0 = chunks.front().t_ns;
  size_t total = 0;
  for (const auto& c : chunks) {
    // Each chunk is timed from the common start, not from the previous send, so small delays do
    // not add up.
    if (!fast) std::this_thread::sleep_until(start + std::chrono::nanoseconds(c.t_ns - t0));
    if (!send_all(fd, c.bytes.data(), c.bytes.size())) {
      std::fprintf(stderr, "send: %s\n", std::strerror(errno));
      ::close(fd);
      return 1;
    }
    total += c.bytes.size();
  }
  ::shutdown(fd, SHUT_WR);
  // Let the peer read everything before the connection goes away.
  char sink[4096];
  // Runs until the peer closes or an error occurs, discarding what it sends. Closing with unread
  // input could reset the connection and lose data still in flight.
  while (::recv(fd, sink, sizeof sink, 0) > 0) {
  }
  ::close(fd);
  std::printf("sent %zu bytes\n", total);
  return 0;
}

}  // namespace vantrel::synth
