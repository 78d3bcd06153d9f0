/*
 * Plays the server end of a WebSocket connection on a loopback port, following a script that can
 * include faults. One thread accepts clients one after another and takes each through the upgrade,
 * a hello, the client's identify message, a single request and its answer. Helpers leave a session
 * by throwing Closed, which serve catches before it closes the socket and counts the connection as
 * done. What the client sent is recorded under mu_, and the accessors read it under the same lock
 * from other threads.
 */
#include "fakes/ws_stand_in.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "platform/thread.hpp"

namespace vantrel::fakes {

namespace {

// Limits each single wait for data, not a whole session, so a client that keeps sending slowly is
// not cut off.
constexpr int WAIT_MS = 10000;

// Stands for any end of the conversation: a close frame, a closed socket, a failed send or a wait
// that ran out.
struct Closed : std::runtime_error {
  Closed() : std::runtime_error("closed") {}
};

std::string b64(const unsigned char* d, size_t n) {
  // Base64 gives 4 characters for every 3 bytes or part of them: 20 bytes make 28. EVP_EncodeBlock
  // also writes a NUL after these, which lands on the string's own terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), d, int(n));
  out.resize(size_t(len));
  return out;
}

std::string sha256_b64(const std::string& s) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), d);
  return b64(d, sizeof d);
}

void put(int fd, const std::string& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
    // error return instead of a SIGPIPE that would end the process.
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) throw Closed();
    at += size_t(n);
  }
}

// Exactly n bytes.
std::string take(int fd, size_t n) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, WAIT_MS) <= 0) throw Closed();
    char buf[4096];
    // Asking for no more than is still missing leaves later bytes in the socket for the next read.
    ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) throw Closed();
    out.append(buf, size_t(got));
  }
  return out;
}

// An unmasked server frame, length in its shortest form.
std::string frame(uint8_t opcode, const std::string& payload) {
  // 0x80 marks the frame as final. The length follows: 125 fits in one byte, 300 becomes 126, 1,
  // 44, and from 65536 on it is 127 and eight bytes, highest first.
  std::string f(1, char(0x80 | opcode));
  const size_t n = payload.size();
  if (n < 126) {
    f += char(n);
  } else if (n < 65536) {
    f += char(126);
    f += char(n >> 8);
    f += char(n & 0xFF);
  } else {
    f += char(127);
    for (int i = 7; i >= 0; --i) f += char((uint64_t(n) >> (8 * i)) & 0xFF);
  }
  return f + payload;
}

struct ClientFrame {
  uint8_t opcode;
  bool masked;
  bool zero_mask;
  std::string payload;
};

ClientFrame read_frame(int fd) {
  std::string h = take(fd, 2);
  // The second byte holds the mask flag and a 7-bit length: 0x85 is a masked frame of 5 bytes.
  // Lengths of 126 and 127 announce a longer field instead.
  ClientFrame f{uint8_t(uint8_t(h[0]) & 0x0F), (uint8_t(h[1]) & 0x80) != 0, true, {}};
  uint64_t n = uint8_t(h[1]) & 0x7F;
  if (n == 126) {
    std::string l = take(fd, 2);
    n = (uint64_t(uint8_t(l[0])) << 8) | uint8_t(l[1]);
  } else if (n == 127) {
    std::string l = take(fd, 8);
    n = 0;
    for (char c : l) n = (n << 8) | uint8_t(c);
  }
  // An unmasked frame gets four zero bytes, so the XOR below leaves its payload unchanged.
  // zero_mask is therefore true for it as well.
  std::string mask = f.masked ? take(fd, 4) : std::string(4, '\0');
  f.zero_mask = mask == std::string(4, '\0');
  f.payload = take(fd, size_t(n));
  for (size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= mask[i % 4];
  return f;
}

}  // namespace

WsStandIn::WsStandIn(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("stand-in: cannot listen");
  // No port was set before bind, so the system chose one, and it is read back here.
  socklen_t len = sizeof a;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Started last, when the socket is listening, so a client may connect as soon as the constructor
  // returns and wait in the queue.
  thread_ = start_thread("ws-stand-in", {}, [this](std::stop_token) { serve(); });
}

WsStandIn::~WsStandIn() {
  // Set before the shutdown wakes the poll, so the loop finds it when it looks again.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the socket is closed, because the thread still uses the descriptor and its
  // number could be reused. A session in progress first runs to its end.
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

void WsStandIn::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout makes the loop look at stop_ about ten times a second while idle.
    if (::poll(&p, 1, 100) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard lock(mu_);
      ++connections_;
    }
    try {
      session(fd);
    } catch (const Closed&) {
    }
    ::close(fd);
    // Counted after the socket is closed and the records are made, so a thread that waited for
    // this connection sees all of them.
    std::lock_guard lock(mu_);
    ++done_;
    cv_.notify_all();
  }
}

void WsStandIn::session(int fd) {
  // The request is read byte by byte so that nothing after the blank line is consumed; those bytes
  // would belong to the first frame.
  std::string req;
  while (req.find("\r\n\r\n") == std::string::npos) req += take(fd, 1);
  if (script_.handshake == Handshake::CloseAtOnce) return;
  const std::string K = "Sec-WebSocket-Key: ";
  size_t at = req.find(K);
  // The key runs from the end of the header's name to the line's end. Without that header the key
  // is empty and the handshake goes on.
  std::string key = at == std::string::npos
                        ? std::string()
                        : req.substr(at + K.size(), req.find("\r\n", at) - at - K.size());
  // RFC 6455 fixes this suffix; the accept value is the base64 SHA-1 of the key and suffix
  // together. The extra "x" below gives a well-formed but wrong value.
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  if (script_.handshake == Handshake::WrongAccept) text += "x";
  unsigned char d[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  // Only the status line differs in the refused case. The other headers and the hello still
  // follow, so the client has to go by the status.
  std::string status = script_.handshake == Handshake::Not101 ? "HTTP/1.1 400 Bad Request"
                                                              : "HTTP/1.1 101 Switching Protocols";
  std::string header =
      status +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " + b64(d, sizeof d) +
      "\r\nSec-WebSocket-Protocol: obswebsocket.json\r\n\r\n";

  const std::string salt = "c2FsdC1vZi10aGUtc3RhbmQtaW4=", challenge = "Y2hhbGxlbmdlLTEyMw==";
  Json hello = {{"op", 0}, {"d", {{"obsWebSocketVersion", "5.1.0"}, {"rpcVersion", 1}}}};
  if (script_.password) hello["d"]["authentication"] = {{"challenge", challenge}, {"salt", salt}};
  // The header and the first frame in one write: the client must keep what follows the header.
  put(fd, header + frame(0x1, hello.dump()));

  auto next_text = [&]() {
    for (;;) {
      ClientFrame f = read_frame(fd);
      // Locked only after the frame has arrived, so the accessors are not blocked while the client
      // is silent.
      std::lock_guard lock(mu_);
      if (!f.masked) masked_ = false;
      if (f.opcode == 0x8) {
        saw_close_ = true;
        throw Closed();
      }
      if (f.opcode == 0xA) {
        pongs_.push_back(f.payload);
        continue;
      }
      // A text frame masked with four zero bytes counts as unmasked, since its payload travels in
      // the clear.
      if (f.zero_mask) masked_ = false;
      Json j = Json::parse(f.payload);
      received_.push_back(j);
      return j;
    }
  };

  Json identify = next_text();
  if (script_.password) {
    // The inner hash is used as base64 text, not raw bytes, and the salt and challenge likewise.
    // Password before salt and hash before challenge is the order the client must follow.
    const std::string want = sha256_b64(sha256_b64(*script_.password + salt) + challenge);
    const Json& d = identify["d"];
    // contains has to come first, because operator[] on a const object requires the key to exist.
    if (!d.contains("authentication") || d["authentication"] != want) {
      if (script_.bad_auth == BadAuth::Close4009) {
        // A close frame starts with its code, highest byte first: 0x0f 0xa9 is 4009. The explicit
        // length keeps the string at exactly these two bytes.
        put(fd, frame(0x8, std::string("\x0f\xa9", 2) + "Authentication failed."));
      } else {
        // The other case sends an event where the confirmation belongs and keeps the connection
        // open, so the client has to give up by itself.
        put(fd, frame(0x1, Json{{"op", 5}, {"d", {{"eventType", "x"}}}}.dump()));
      }
      next_text();  // until the client closes
      return;
    }
  }
  put(fd, frame(0x1, Json{{"op", 2}, {"d", {{"negotiatedRpcVersion", 1}}}}.dump()));

  Json request = next_text();
  const std::string id = request["d"]["requestId"];
  switch (script_.fault) {
    case Fault::Ping:
      put(fd, frame(0x9, "are-you-there"));
      // The pong comes before the client reads on; give it the time to answer first.
      {
        // Read directly, because next_text would record the pong and then go on waiting for a text
        // frame.
        ClientFrame f = read_frame(fd);
        std::lock_guard lock(mu_);
        if (f.opcode == 0xA) pongs_.push_back(f.payload);
      }
      break;
    case Fault::Close:
      // 0x03 0xe8 is code 1000, a normal closure, sent in place of an answer.
      put(fd, frame(0x8, std::string("\x03\xe8", 2)));
      next_text();
      return;
    case Fault::Oversized: {
      // States 64 MiB and sends nothing of it.
      std::string h("\x81\x7f", 2);
      // The shifts group from the left, so 64 << 20 is computed first; the eight bytes are 0, 0,
      // 0, 0, 4, 0, 0, 0.
      for (int i = 7; i >= 0; --i) h += char((uint64_t(64) << 20 >> (8 * i)) & 0xFF);
      put(fd, h);
      next_text();
      return;
    }
    // An event and a failed answer to another request come before the real answer, so the client
    // must match by request id.
    case Fault::Events:
      put(fd, frame(0x1, Json{{"op", 5}, {"d", {{"eventType", "SceneChanged"}}}}.dump()));
      put(fd, frame(0x1, Json{{"op", 7},
                              {"d",
                               {{"requestType", "Other"},
                                {"requestId", "not-yours"},
                                {"requestStatus", {{"result", false}, {"code", 600}}}}}}
                             .dump()));
      break;
    case Fault::None:
      break;
  }
  Json outcome = {{"result", script_.result}, {"code", script_.code}};
  if (script_.comment) outcome["comment"] = *script_.comment;
  Json answer = {{"op", 7},
                 {"d",
                  {{"requestType", request["d"]["requestType"]},
                   {"requestId", id},
                   {"requestStatus", outcome}}}};
  if (script_.answer_bytes) {
    // Only what the client reads, so that small sizes can be reached.
    answer["d"].erase("requestType");
    answer["d"]["requestStatus"].erase("code");
    Json& c = answer["d"]["requestStatus"]["comment"];
    c = script_.comment.value_or("");
    // Measured with the comment already in place. Each 'a' adds exactly one byte to the JSON, so a
    // base of 90 and a target of 100 need ten. A target below the base leaves the answer at its
    // base size.
    const size_t base = answer.dump().size();
    if (script_.answer_bytes > base)
      c = c.get<std::string>() + std::string(script_.answer_bytes - base, 'a');
  }
  const std::string body = answer.dump();
  {
    std::lock_guard lock(mu_);
    // Stored before sending, so a client that has the answer can already read its size.
    last_answer_ = body.size();
  }
  put(fd, frame(0x1, body));
  next_text();  // until the client closes
}

int WsStandIn::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

// Returns a copy, since the session thread may append while the caller looks at the list.
std::vector<Json> WsStandIn::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::vector<std::string> WsStandIn::pongs() const {
  std::lock_guard lock(mu_);
  return pongs_;
}

bool WsStandIn::text_frames_masked() const {
  std::lock_guard lock(mu_);
  return masked_;
}

bool WsStandIn::saw_close() const {
  std::lock_guard lock(mu_);
  return saw_close_;
}

size_t WsStandIn::last_answer_bytes() const {
  std::lock_guard lock(mu_);
  return last_answer_;
}

// n counts all connections finished since construction, not further ones. If that many are already
// done it returns true at once; when the limit passes first it returns false.
bool WsStandIn::wait_connections_done(int n, double limit_s) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::duration<double>(limit_s), [&] { return done_ >= n; });
}

}  // namespace vantrel::fakes
