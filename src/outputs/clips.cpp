/*
 * Asks OBS to save its replay buffer, through a small WebSocket client on a plain TCP socket. save
 * works on a worker thread and test on the caller's; both go through run, which reads the
 * connection from the settings and hands it to request. request opens one WS, answers the Hello,
 * identifies itself, sends one request and reads until the answer with its id arrives. Underneath,
 * received bytes collect in buf_, ws_decode cuts frames off its front, and ws_frame builds what
 * goes out. Failures travel as WsError up to request, which turns them into a ClipResult. mu_
 * guards the settings, which may be replaced while a worker reads them.
 */
#include "outputs/clips.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

#include "platform/bytes.hpp"
#include "platform/crypto.hpp"

namespace vantrel {

namespace {

// Size of the stack buffer for one recv; a longer frame simply takes several rounds of read_more.
constexpr size_t READ_PIECE = 1024;
// How often a wait looks at its stop token.
constexpr int POLL_SLICE_MS = 100;

std::string base64(const unsigned char* data, size_t n) {
  static constexpr char ABC[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Each started group of three bytes gives four characters: 16 bytes need 4 * 6 = 24, 20 bytes
  // need 28.
  out.reserve(4 * ((n + 2) / 3));
  for (size_t i = 0; i < n; i += 3) {
    // Bytes past the end count as zero and their characters become "=": the single byte 0xFF gives
    // v = 0xFF0000, indexes 63 and 48, and so "/w==".
    const uint32_t v = uint32_t(data[i]) << 16 | (i + 1 < n ? uint32_t(data[i + 1]) << 8 : 0) |
                       (i + 2 < n ? uint32_t(data[i + 2]) : 0);
    out += ABC[v >> 18 & 63];
    out += ABC[v >> 12 & 63];
    out += i + 1 < n ? ABC[v >> 6 & 63] : '=';
    out += i + 2 < n ? ABC[v & 63] : '=';
  }
  return out;
}

template <size_t N>
std::array<uint8_t, N> random_bytes() {
  std::array<uint8_t, N> b{};
  // The qualified name picks the platform's function instead of this template; when it reports
  // failure, std::random_device fills the array.
  if (!vantrel::random_bytes(b)) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  return b;
}

std::string random_hex32() {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  // 16 bytes give 32 digits, high half first: 0x4F becomes "4f".
  for (uint8_t b : random_bytes<16>()) {
    out += HEX[b >> 4];
    out += HEX[b & 15];
  }
  return out;
}

// Seconds on the steady clock, so setting the system time neither stretches nor cuts a deadline.
double mono_now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Waits for `s` to be ready until `timeout` seconds pass or a stop comes.
void wait_ready(const TcpSocket& s, bool for_write, double timeout, const std::stop_token& stop) {
  const double deadline = mono_now() + timeout;
  for (;;) {
    // The stop is looked at before each slice, so it is noticed within about POLL_SLICE_MS even
    // when the socket stays silent.
    if (stop.stop_requested()) throw WsError("durduruldu");
    const double left = deadline - mono_now();
    if (left <= 0) throw WsError("zaman aşımı");
    // The + 1 rounds up: with 0.0004 s left the wait is 1 ms instead of 0, which would spin until
    // the deadline. With 5 s left the slice limit of 100 applies.
    const int ms = std::min(POLL_SLICE_MS, int(left * 1000) + 1);
    std::string error;
    // A false return with an empty error is taken as a slice that ran out, and the loop goes on.
    if (s.wait(for_write, ms, &error)) return;
    if (!error.empty()) throw WsError(error);
  }
}

// Tries the resolved addresses in order and returns the first that connects. Each attempt gets the
// full timeout, so several dead addresses add up. When none works, the error thrown is the last
// one noted.
TcpSocket connect_to(const std::string& host, int port, double timeout,
                     const std::stop_token& stop) {
  std::string last;
  const std::vector<TcpAddress> found = TcpSocket::resolve(host, port, &last);
  for (const TcpAddress& a : found) {
    TcpSocket s = TcpSocket::start(a, &last);
    if (!s.is_open()) continue;
    try {
      // A socket turns writable when its connection attempt ends, well or badly; connect_error
      // tells which of the two it was.
      wait_ready(s, true, timeout, stop);
      if (std::string err = s.connect_error(); !err.empty()) throw WsError(err);
      return s;
    } catch (const WsError& e) {
      last = e.what();
      // After a stop the remaining addresses are not tried; after any other failure the next one
      // gets its turn.
      if (stop.stop_requested()) break;
    }
  }
  throw WsError(last);
}

// Turns a missing key into a WsError that names it. The result refers into `j`, so `j` has to
// outlive it.
const Json& member(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) throw WsError(std::string("yanıtta \"") + key + "\" yok");
  return j.at(key);
}

int64_t op_of(const Json& message) {
  const Json& op = member(message, "op");
  if (!op.is_number_integer()) throw WsError("yanıtta \"op\" sayı değil");
  return op.get<int64_t>();
}

// Strings come out without the quotes that dump would add; null gives empty text, and the number
// 204 gives "204".
std::string text_of(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_null()) return "";
  return j.dump();
}

}  // namespace

std::string ws_frame(uint8_t first, std::string_view payload, const std::array<uint8_t, 4>& mask) {
  std::string out;
  // 14 is the longest header: 2 fixed bytes, 8 of length and 4 of mask.
  out.reserve(payload.size() + 14);
  out += char(first);
  const uint64_t n = payload.size();
  // A length of 125 fits the second byte itself, 126 takes the marker 126 and the bytes 00 7E, and
  // 65536 takes the marker 127 and eight bytes.
  if (n < 126) {
    out += char(WS_MASKED | n);
  } else if (n < 65536) {
    out += char(WS_MASKED | 126);
    uint8_t len[2];
    store_be16(len, uint16_t(n));
    out.append(reinterpret_cast<const char*>(len), 2);
  } else {
    out += char(WS_MASKED | 127);
    uint8_t len[8];
    store_be64(len, n);
    out.append(reinterpret_cast<const char*>(len), 8);
  }
  out.append(reinterpret_cast<const char*>(mask.data()), 4);
  for (size_t i = 0; i < payload.size(); ++i) out += char(uint8_t(payload[i]) ^ mask[i % 4]);
  return out;
}

// Every return before the length check or the end leaves the status Incomplete and `used` 0, so
// the caller can add bytes and decode the same buffer again from its start.
WsDecoded ws_decode(std::string_view text, uint64_t max_payload) {
  const auto* bytes_at = reinterpret_cast<const uint8_t*>(text.data());
  std::string_view bytes = text;
  WsDecoded d;
  if (bytes.size() < 2) return d;
  d.opcode = uint8_t(bytes[0]) & 0x0F;
  const bool masked = uint8_t(bytes[1]) & WS_MASKED;
  uint64_t n = uint8_t(bytes[1]) & 0x7F;
  size_t at = 2;
  if (n == 126) {
    if (bytes.size() < at + 2) return d;
    n = load_be16(bytes_at + at);
    at += 2;
  } else if (n == 127) {
    if (bytes.size() < at + 8) return d;
    n = load_be64(bytes_at + at);
    at += 8;
  }
  d.length = n;
  // Checked before waiting for the payload, so an oversized frame is refused without first being
  // collected in the buffer.
  if (n > max_payload) {
    d.status = WsDecoded::Status::TooLarge;
    return d;
  }
  std::array<uint8_t, 4> mask{};
  if (masked) {
    if (bytes.size() < at + 4) return d;
    std::memcpy(mask.data(), bytes.data() + at, 4);
    at += 4;
  }
  // `at` never exceeds the size here, because each header part was checked first, so the
  // subtraction cannot wrap. Adding n to `at` instead could overflow for a huge n.
  if (bytes.size() - at < n) return d;
  d.payload.assign(bytes.data() + at, size_t(n));
  if (masked)
    for (size_t i = 0; i < d.payload.size(); ++i)
      d.payload[i] = char(uint8_t(d.payload[i]) ^ mask[i % 4]);
  // Header and payload together: five unmasked bytes use 7, five masked ones 11.
  d.used = at + size_t(n);
  d.status = WsDecoded::Status::Frame;
  return d;
}

std::string ws_accept(std::string_view key) {
  std::string text(key);
  text += WS_GUID;
  const Sha1Digest digest = sha1(text);
  // The raw digest is encoded, not its hex text: 20 bytes give 28 characters.
  return base64(digest.data(), digest.size());
}

std::string auth_string(std::string_view password, std::string_view salt,
                        std::string_view challenge) {
  auto sha_b64 = [](const std::string& text) {
    const Sha256Digest digest = sha256(text);
    return base64(digest.data(), digest.size());
  };
  // The challenge is appended to the 44 characters of Base64 text, not to the 32 raw digest bytes;
  // hashing the raw bytes would give an answer OBS rejects.
  const std::string secret = sha_b64(std::string(password) + std::string(salt));
  return sha_b64(secret + std::string(challenge));
}

WS::WS(const std::string& host, int port, std::stop_token stop, double timeout)
    : stop_(std::move(stop)), timeout_(timeout) {
  sock_ = connect_to(host, port, timeout_, stop_);
  // A constructor that throws gets no destructor call of its own class, so the catch below closes
  // the socket before passing the exception on.
  try {
    // A new key for each connection ties the server's accept value, checked below, to this very
    // handshake.
    const auto raw = random_bytes<16>();
    const std::string key = base64(raw.data(), raw.size());
    const std::string port_text = std::to_string(port);
    write_all("GET / HTTP/1.1\r\nHost: " + host + ":" + port_text +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
              "\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: " +
              std::string(WS_PROTOCOL) + "\r\n\r\n");
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      // Stops a peer that never ends its header; the limit is tested before each read, so buf_ can
      // pass it by at most one piece.
      if (buf_.size() > WS_MAX_HEADER) throw WsError(std::string(OBS_HANDSHAKE_FAILED));
      read_more();
    }
    const std::string header = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);  // the rest is the start of the frames
    const std::string status = header.substr(0, header.find("\r\n"));
    // Only the status line is searched, so a 101 in some other header line does not count as
    // success.
    if (status.find(" 101 ") == std::string::npos) throw WsError(std::string(OBS_HANDSHAKE_FAILED));
    if (header.find(ws_accept(key)) == std::string::npos)
      throw WsError(std::string(OBS_BAD_ACCEPT));
  } catch (...) {
    sock_.close();
    throw;
  }
}

WS::~WS() { close(); }

// Returns only when everything is handed to the socket. One send may take just a part, so the view
// shrinks by r.n each round, and each wait starts with a fresh time-out.
void WS::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const TcpIo r = sock_.send(bytes);
    if (!r.error.empty()) throw WsError(r.error);
    if (r.again || r.n == 0) {
      wait_ready(sock_, true, timeout_, stop_);
      continue;
    }
    bytes.remove_prefix(r.n);
  }
}

void WS::read_more() {
  wait_ready(sock_, false, timeout_, stop_);
  char piece[READ_PIECE];
  for (;;) {
    const TcpIo r = sock_.recv(piece, sizeof piece);
    if (!r.error.empty()) throw WsError(r.error);
    if (r.again) {
      // recv can find nothing even after the socket was reported ready, so this waits again
      // instead of treating it as an end.
      wait_ready(sock_, false, timeout_, stop_);
      continue;
    }
    // Zero bytes without `again` mean that the peer has ended the stream.
    if (r.n == 0) throw WsError(std::string(OBS_CLOSED));
    buf_.append(piece, r.n);
    return;
  }
}

void WS::send(const Json& message) {
  if (!sock_.is_open()) throw WsError(std::string(OBS_CLOSED));
  // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw. Each frame
  // gets a new mask, as the protocol asks of clients.
  write_all(ws_frame(WS_FIN | WS_TEXT, message.dump(-1, ' ', false, Json::error_handler_t::replace),
                     random_bytes<4>()));
}

Json WS::recv() {
  if (!sock_.is_open()) throw WsError(std::string(OBS_CLOSED));
  for (;;) {
    // The buffer is decoded before anything is read, because one read can bring several frames and
    // the handshake may have left some behind.
    WsDecoded d = ws_decode(buf_);
    if (d.status == WsDecoded::Status::TooLarge)
      throw WsError("OBS çerçevesi çok büyük (" + std::to_string(d.length) + " bayt)");
    if (d.status == WsDecoded::Status::Incomplete) {
      read_more();
      continue;
    }
    // d.payload is a copy, so the frame can leave the buffer before it is handled.
    buf_.erase(0, d.used);
    switch (d.opcode) {
      case WS_CLOSE: {
        std::optional<int> code;
        // A close payload starts with its code, high byte first: 0F A9 is 4009. An empty payload
        // leaves the code unset.
        if (d.payload.size() >= 2)
          code = load_be16(reinterpret_cast<const uint8_t*>(d.payload.data()));
        throw WsError(std::string(OBS_CLOSED), code);
      }
      case WS_PING:
        // A pong returns the ping's payload. The zero mask leaves the bytes as they are while the
        // frame still counts as masked.
        write_all(ws_frame(WS_FIN | WS_PONG, d.payload, {0, 0, 0, 0}));
        break;
      case WS_TEXT:
      case WS_CONTINUATION: {
        Json j = Json::parse(d.payload, nullptr, /*allow_exceptions=*/false);
        // Bad JSON is reported as WsError, like the other failures of a read.
        if (j.is_discarded()) throw WsError("geçersiz JSON");
        return j;
      }
      default:
        break;
    }
  }
}

void WS::close() {
  // Makes a second call harmless, which the destructor relies on after an explicit close.
  if (!sock_.is_open()) return;
  // A complete masked close frame: length zero, then the four mask bytes.
  const char frame[] = {char(WS_FIN | WS_CLOSE), char(WS_MASKED), 0, 0, 0, 0};
  sock_.send_now(std::string_view(frame, sizeof frame));
  sock_.close();
}

ClipResult ClipSaver::request(const std::string& host, int port, const std::string& password,
                              const std::string& request_type, const Json& data,
                              std::stop_token stop) {
  // Optional, so that a failed connection gets its own message below while `ws` still outlives
  // that try block.
  std::optional<WS> ws;
  try {
    ws.emplace(host, port, stop);
  } catch (const WsError& e) {
    return {false, std::string("OBS'e bağlanılamadı (") + e.what() +
                       "). OBS açık mı, WebSocket sunucusu etkin mi?"};
  }
  // A stream of events must not keep the exchange waiting for ever.
  const double deadline = mono_now() + OBS_EXCHANGE_LIMIT;
  // All reads of the exchange go through here, so the limit of 4 * 5 = 20 seconds is looked at
  // before each message.
  auto next = [&]() {
    if (mono_now() > deadline) throw WsError("zaman aşımı");
    return ws->recv();
  };
  ClipResult out;
  try {
    const Json hello = next();
    if (op_of(hello) != 0) throw WsError("Hello beklenirken op " + std::to_string(op_of(hello)));
    const Json& hd = member(hello, "d");
    Json identify = {{"op", 1}, {"d", {{"rpcVersion", 1}}}};
    // OBS sends this member only when it wants a password; without it the identify message goes
    // out plain and a configured password stays unused.
    if (hd.is_object() && hd.contains("authentication")) {
      if (password.empty()) {
        ws->close();
        return {false, std::string(OBS_WANTS_PASSWORD)};
      }
      const Json& a = hd.at("authentication");
      identify["d"]["authentication"] =
          auth_string(password, text_of(member(a, "salt")), text_of(member(a, "challenge")));
    }
    ws->send(identify);
    // A refused login shows either as an answer other than op 2 or as a close with code 4009; both
    // give the same message. Other errors go on to the outer catch.
    try {
      if (op_of(next()) != 2) {
        ws->close();
        return {false, std::string(OBS_AUTH_FAILED)};
      }
    } catch (const WsError& e) {
      if (e.close_code() == OBS_CLOSE_AUTH_FAILED) return {false, std::string(OBS_AUTH_FAILED)};
      throw;
    }
    const std::string id = random_hex32();
    // Anything but an object as `data`, such as the default null, is sent as an empty object.
    ws->send({{"op", 6},
              {"d",
               {{"requestType", request_type},
                {"requestId", id},
                {"requestData", data.is_object() ? data : Json::object()}}}});
    // Events and answers with another id are skipped until the response (op 7) to this request
    // comes.
    for (;;) {
      const Json m = next();
      if (op_of(m) != 7) continue;
      const Json& d = member(m, "d");
      if (!d.is_object() || text_of(member(d, "requestId")) != id) continue;
      const Json status = d.value("requestStatus", Json::object());
      // value() throws on anything but an object, hence the checks; a missing or non-boolean
      // result counts as failure.
      const Json result = status.is_object() ? status.value("result", Json(false)) : Json(false);
      out.ok = result.is_boolean() && result.get<bool>();
      // OBS's own comment comes first, then "ok", then the bare status code: a failure with code
      // 501 and no comment gives "501".
      if (status.is_object() && status.contains("comment") && !status["comment"].is_null()) {
        out.info = text_of(status["comment"]);
      } else if (out.ok) {
        out.info = "ok";
      } else {
        out.info = status.is_object() ? text_of(status.value("code", Json())) : "";
      }
      break;
    }
  } catch (const std::exception& e) {
    out = {false, std::string("OBS hatası: ") + e.what()};
  }
  ws->close();
  return out;
}

ClipSaver::ClipSaver(SettingsSection settings, LogFn log)
    : log_(log ? std::move(log) : LogFn([](std::string_view) {})),
      settings_(std::move(settings)),
      workers_(log_) {}

ClipSaver::~ClipSaver() = default;

// An exchange already under way keeps the host, port and password it has read.
void ClipSaver::set_settings(SettingsSection settings) {
  std::lock_guard lock(mu_);
  settings_ = std::move(settings);
}

// Off unless the section says otherwise, while on_kill and on_record default to on; setting
// "enabled" alone therefore switches on both triggers.
bool ClipSaver::enabled() const {
  std::lock_guard lock(mu_);
  return settings_.value("enabled", false);
}

// save looks at enabled() only, so the caller has to ask this, or on_record, before calling it.
bool ClipSaver::on_kill() const {
  std::lock_guard lock(mu_);
  return settings_.value("on_kill", true);
}

bool ClipSaver::on_record() const {
  std::lock_guard lock(mu_);
  return settings_.value("on_record", true);
}

std::optional<ClipSaver::Target> ClipSaver::target(std::string* error) const {
  SettingsSection s;
  {
    // The section is copied under the lock and read after it, so mu_ is not held during the read.
    std::lock_guard lock(mu_);
    s = settings_;
  }
  return s.read([&](const Json& j) -> std::optional<Target> {
    Target t{"127.0.0.1", 4455, ""};
    if (!j.is_object()) return t;
    if (auto it = j.find("host"); it != j.end() && it->is_string()) t.host = it->get<std::string>();
    if (auto it = j.find("password"); it != j.end() && it->is_string())
      t.password = it->get<std::string>();
    if (auto it = j.find("port"); it != j.end()) {
      std::optional<int64_t> port = json_as<int64_t>(*it);
      // A fraction is refused whatever whole number json_as makes of it: 4455.5 does not equal its
      // converted value, so the port is dropped.
      if (it->is_number_float() && port && double(*port) != it->get<double>()) port.reset();
      if (!port) {
        *error = "Port bir tam sayı değil: " + text_of(*it);
        return std::nullopt;
      }
      // The range is checked on the 64-bit value, before the narrowing to int could change it.
      if (*port < 1 || *port > 65535) {
        *error = "Port 1 ile 65535 arasında olmalı: " + std::to_string(*port);
        return std::nullopt;
      }
      t.port = int(*port);
    }
    return t;
  });
}

ClipResult ClipSaver::run(const std::string& request_type, std::stop_token stop) const {
  std::string error;
  std::optional<Target> t = target(&error);
  if (!t) return {false, error};
  return request(t->host, t->port, t->password, request_type, Json::object(), std::move(stop));
}

void ClipSaver::save(std::string reason, Done done) {
  // Tested at the call; the connection itself is read later, on the worker. When clips are off,
  // `done` is never called.
  if (!enabled()) return;
  workers_.spawn(
      "klip", [this, reason = std::move(reason), done = std::move(done)](std::stop_token stop) {
        const ClipResult r = run("SaveReplayBuffer", stop);
        log_("OBS klip (" + reason + "): " + (r.ok ? std::string("kaydedildi") : r.info));
        if (done) done(r.ok, r.info);
      });
}

// Does not ask enabled(), so a connection can be tried before clips are switched on; it saves
// nothing.
ClipResult ClipSaver::test(std::stop_token stop) {
  return run("GetReplayBufferStatus", std::move(stop));
}

bool ClipSaver::wait_idle(double limit_s) const { return workers_.wait_idle(limit_s); }

}  // namespace vantrel
