/*
 * Shows two lines of text as the player's activity in the Discord client on the same machine.
 * update() drops the connection when switched off, skips repeats and calls that come too soon,
 * connects when needed through connect_(), then writes one framed JSON command and reads its
 * reply. presence_message() builds the frames and read_message() takes them apart. mu_ is held
 * through a whole update, reads and writes included, and connect_() and close_() expect it held.
 */
#include "outputs/presence.hpp"

#include <array>
#include <cmath>
#include <random>

#include "platform/bytes.hpp"
#include "platform/crypto.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"

namespace vantrel {

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A version 4 UUID in its hyphenated form.
std::string new_uuid() {
  std::array<uint8_t, 16> b{};
  if (!random_bytes(b)) {
    // The nonce only pairs a reply with its command; another source of randomness does too.
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  // Byte 6 carries the version and byte 8 the variant: 0xAB becomes 0x4B, and 0xFF becomes 0xBF.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += HEX[b[i] >> 4];
    out += HEX[b[i] & 0x0F];
  }
  return out;
}

struct Message {
  uint32_t opcode = 0;
  Json body;
};

// One message from the client; nothing with `error` set when the stream failed or closed.
std::optional<Message> read_message(LocalStream& s, std::string& error) {
  std::optional<std::string> head = s.read_exact(PRESENCE_HEADER, error);
  if (!head) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(head->data());
  Message m;
  m.opcode = load_le32(p);
  const uint32_t len = load_le32(p + 4);
  // Checked before the body is read, so a wrong length cannot ask for a huge read.
  if (len > PRESENCE_MAX_BODY) {
    error = "message too large";
    return std::nullopt;
  }
  std::optional<std::string> body = s.read_exact(len, error);
  if (!body) return std::nullopt;
  m.body = Json::parse(*body, nullptr, false);
  // A body that is not JSON counts as an empty object: the message was read whole, so the stream
  // stays in step.
  if (m.body.is_discarded()) m.body = Json::object();
  return m;
}

}  // namespace

std::string presence_message(uint32_t opcode, const Json& body) {
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out(PRESENCE_HEADER, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  store_le32(p, opcode);
  // The length counts bytes, not characters: a two-byte letter counts twice.
  store_le32(p + 4, static_cast<uint32_t>(text.size()));
  return out + text;
}

// start_ is taken once, in whole seconds, so the elapsed time shown goes on across reconnects.
Presence::Presence(SettingsSection settings, LogFn log, std::shared_ptr<Clock> clock)
    : log_(log ? std::move(log) : LogFn([](std::string_view) {})),
      clock_(clock ? std::move(clock) : real_clock()),
      start_(static_cast<int64_t>(std::floor(clock_->wall()))),
      settings_(std::move(settings)) {}

Presence::~Presence() { close(); }

void Presence::set_settings(SettingsSection settings) {
  std::lock_guard lock(mu_);
  settings_ = std::move(settings);
}

SettingsSection Presence::settings() const {
  std::lock_guard lock(mu_);
  return settings_;
}

bool Presence::enabled() const { return settings().value<bool>("enabled", false); }

std::optional<std::string> Presence::error() const {
  std::lock_guard lock(mu_);
  return error_;
}

bool Presence::connected() const {
  std::lock_guard lock(mu_);
  return pipe_ != nullptr;
}

bool Presence::update(std::string details, std::string state, bool force) {
  std::lock_guard lock(mu_);
  if (!settings_.value<bool>("enabled", false)) {
    close_();
    return false;
  }
  std::pair<std::string, std::string> payload{first_chars(details, PRESENCE_CHARS),
                                              first_chars(state, PRESENCE_CHARS)};
  const double now = clock_->wall();
  // The shortened texts are compared, so a change beyond PRESENCE_CHARS does not count as one.
  // force passes over both tests.
  if (!force && (payload == last_payload_ || now - last_sent_ < MIN_INTERVAL)) return false;
  if (!pipe_ && !connect_()) {
    // A failed attempt counts like a send, so the endpoints are not tried again until MIN_INTERVAL
    // has passed, unless forced.
    last_sent_ = now;
    return false;
  }
  const Json activity = {
      {"details", payload.first},
      {"state", payload.second},
      {"timestamps", {{"start", start_}}},
      {"assets", {{"large_text", "AION 2"}}},
  };
  const Json body = {
      {"cmd", "SET_ACTIVITY"},
      {"args", {{"pid", own_pid()}, {"activity", activity}}},
      {"nonce", new_uuid()},
  };
  std::string err;
  // Only the arrival of a reply is checked; reading it also keeps it from being taken for the
  // answer to the next command.
  if (!pipe_->write_all(presence_message(OP_FRAME, body), err) || !read_message(*pipe_, err)) {
    error_ = err;
    pipe_.reset();
    log_("Discord bağlantısı koptu: " + err);
    return false;
  }
  last_sent_ = now;
  last_payload_ = std::move(payload);
  return true;
}

bool Presence::connect_() {
  const std::string id = trimmed(settings_.value("client_id", ""));
  if (!all_digits(id)) {
    error_ = "client_id";
    return false;
  }
  // This attempt's outcome alone: an error left from a connection lost earlier says nothing
  // about why no client answers now.
  std::optional<std::string> error;
  // An endpoint that does not open leaves error as it is: if 1 refuses the handshake and the
  // others are absent, the result is "handshake". "no_discord" means that none opened.
  for (int i = 0; i < CHAT_CLIENT_ENDPOINTS; ++i) {
    std::unique_ptr<LocalStream> s = open_chat_client(i);
    if (!s) continue;
    std::string err;
    std::optional<Message> reply;
    if (s->write_all(presence_message(OP_HANDSHAKE, {{"v", 1}, {"client_id", id}}), err))
      reply = read_message(*s, err);
    if (reply) {
      const Json& b = reply->body;
      const bool ready = b.is_object() && b.contains("evt") && b["evt"] == "READY";
      if (reply->opcode == OP_FRAME && ready) {
        pipe_ = std::move(s);
        error_.reset();
        log_("Discord durumu bağlandı (" + std::to_string(i) + ")");
        return true;
      }
      error = "handshake";
    } else {
      error = err;
    }
  }
  error_ = error ? *error : "no_discord";
  return false;
}

void Presence::close() {
  std::lock_guard lock(mu_);
  close_();
}

// Leaves the locking to its callers, as update() already holds mu_. The stream is dropped whether
// or not the close message gets through.
void Presence::close_() {
  if (!pipe_) return;
  std::string ignored;
  pipe_->write_all(presence_message(OP_CLOSE, Json::object()), ignored);
  pipe_.reset();
}

}  // namespace vantrel
