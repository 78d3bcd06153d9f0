/*
 * Sends short notices, with an optional picture, to a Telegram chat and a Discord webhook. send
 * checks the switch of the kind, copies the destinations out of the settings and runs deliver at
 * once or on a worker thread. deliver tries Telegram, then Discord; each builds a JSON or
 * multipart body, posts it and turns the answer into a SendResult. These are all made by `result`,
 * which hides the secrets it is given, because the text can reach the log. mu_ guards the settings
 * and the Telegram base address, which may change while workers run.
 */
#include "outputs/notify.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "online/json.hpp"
#include "online/multipart.hpp"
#include "shell/json.hpp"
#include "shell/text.hpp"

#ifndef VANTREL_TELEGRAM_API
#define VANTREL_TELEGRAM_API "https://api.telegram.org"
#endif

namespace vantrel {

namespace {

constexpr std::string_view TELEGRAM = "Telegram";
constexpr std::string_view DISCORD = "Discord";

// Bot tokens are digits, a colon and URL-safe letters; anything else would change the request's
// path instead of naming the bot.
bool valid_token(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return std::isalnum(c) || c == ':' || c == '_' || c == '-';
  });
}

// A credential travels only encrypted.
bool https_address(std::string_view url) {
  constexpr std::string_view PREFIX = "https://";
  if (url.size() <= PREFIX.size()) return false;
  for (size_t i = 0; i < PREFIX.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(url[i])) != PREFIX[i]) return false;
  return url.find_first_of(" \t\r\n") == std::string_view::npos;
}

// Every occurrence of each secret in `text` replaced by "***".
std::string hide(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view s : secrets) {
    // An empty secret would match at every position, and the loop below would insert asterisks for
    // ever.
    if (s.empty()) continue;
    // The search goes on behind the three asterisks, so a replacement is not searched again.
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3))
      text.replace(at, s.size(), "***");
  }
  return text;
}

SendResult result(std::string_view name, bool ok, std::string_view info,
                  std::initializer_list<std::string_view> secrets) {
  // Hiding comes before the cut: a secret cut in two at INFO_CHARS would no longer match and its
  // first part would stay readable.
  return {std::string(name), ok, first_chars(hide(utf8_lossy(info), secrets), INFO_CHARS)};
}

// The answer, or its status when it has no body.
std::string info_of(const HttpResponse& r) {
  // An empty body stays empty for 200 and 204, which are successes, and for 0, which is no HTTP
  // status; an empty 404 becomes "HTTP 404".
  if (!r.body.empty() || r.status == 0 || r.status == 200 || r.status == 204) return r.body;
  return "HTTP " + std::to_string(r.status);
}

// The last path segment of a webhook address: its token.
std::string_view webhook_secret(std::string_view webhook) {
  // The query goes first: a path ending in "/12/abcdefgh?wait=true" gives "abcdefgh".
  const std::string_view path = webhook.substr(0, webhook.find_first_of("?#"));
  const size_t slash = path.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // A segment under 8 characters gives an empty view, which hide skips; replacing something as
  // short as "12" would mangle ordinary text.
  return last.size() >= 8 ? last : std::string_view();
}

// The part of a bot token after its bot number.
std::string_view token_secret(std::string_view token) {
  const size_t colon = token.find(':');
  // "123:abcdefgh" gives "abcdefgh"; a token without a colon is taken whole.
  const std::string_view rest = colon == std::string_view::npos ? token : token.substr(colon + 1);
  return rest.size() >= 8 ? rest : std::string_view();
}

// Chat ids come as whole numbers or as text; any other type gives empty text, which the caller
// takes as no id.
std::string text_of(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_integer()) return j.dump();
  return {};
}

}  // namespace

std::string_view notify_kind_key(NotifyKind kind) {
  switch (kind) {
    case NotifyKind::BossSoon:
      return "boss_soon";
    case NotifyKind::BossKill:
      return "boss_kill";
    case NotifyKind::Record:
      return "record";
    case NotifyKind::Death:
      return "death";
  }
  return "";
}

std::string default_telegram_base() { return VANTREL_TELEGRAM_API; }

Notifier::Notifier(SettingsSection settings, LogFn log)
    : log_(log ? std::move(log) : LogFn([](std::string_view) {})),
      settings_(std::move(settings)),
      telegram_base_(default_telegram_base()),
      workers_(log_) {}

Notifier::~Notifier() = default;

void Notifier::set_settings(SettingsSection settings) {
  std::lock_guard lock(mu_);
  settings_ = std::move(settings);
}

// Trailing slashes go because the request paths are appended with their own leading "/bot".
void Notifier::set_telegram_base(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::lock_guard lock(mu_);
  telegram_base_ = std::move(base);
}

std::string Notifier::telegram_base() const {
  std::lock_guard lock(mu_);
  return telegram_base_;
}

// Takes a snapshot, so a send keeps its destinations when the settings change meanwhile. A key
// that is missing or not text reads as empty, which counts as not set.
Notifier::Destinations Notifier::read() const {
  SettingsSection section;
  {
    std::lock_guard lock(mu_);
    section = settings_;
  }
  return section.read([](const Json& j) {
    Destinations d;
    if (!j.is_object()) return d;
    auto text = [&](const char* key) {
      auto it = j.find(key);
      return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    d.token = text("tg_token");
    d.chat = text("tg_chat");
    d.webhook = text("dc_webhook");
    if (auto it = j.find("events"); it != j.end() && it->is_object()) d.events = *it;
    return d;
  });
}

bool Notifier::enabled(NotifyKind kind) const {
  const Destinations d = read();
  // Deaths are off and the other kinds on unless "events" holds a boolean for the kind; a value of
  // another type is ignored.
  bool on = kind != NotifyKind::Death;
  if (d.events.is_object()) {
    auto it = d.events.find(notify_kind_key(kind));
    if (it != d.events.end() && it->is_boolean()) on = it->get<bool>();
  }
  // Telegram needs both token and chat, Discord just the webhook; a token alone does not enable
  // anything.
  return on && ((!d.token.empty() && !d.chat.empty()) || !d.webhook.empty());
}

std::vector<SendResult> Notifier::send(std::optional<NotifyKind> kind, std::string text,
                                       std::optional<std::filesystem::path> image, bool sync) {
  // Without a kind no switch is asked, and the text goes to whatever destinations are set.
  if (kind && !enabled(*kind)) return {};
  Destinations d = read();
  // The empty stop token never reports a stop, so a synchronous send runs to its end and returns
  // its results.
  if (sync) return deliver(d, text, image, {});
  // The worker owns its copies, since the caller's arguments are gone by the time it runs. Its
  // results are dropped; failures show only in the log.
  workers_.spawn("bildirim",
                 [this, d = std::move(d), text = std::move(text), image = std::move(image)](
                     std::stop_token stop) { deliver(d, text, image, stop); });
  return {};
}

std::vector<SendResult> Notifier::deliver(const Destinations& d, const std::string& text,
                                          const std::optional<std::filesystem::path>& image,
                                          std::stop_token stop) const {
  std::vector<SendResult> out;
  auto done = [&](SendResult r) {
    // A send cut off because the program ends is no failure of the service.
    if (stop.stop_requested()) return false;
    if (!r.ok) log_(r.name + " bildirimi gönderilemedi: " + r.info);
    out.push_back(std::move(r));
    return true;
  };
  // A missing Telegram setup skips straight to Discord, and so does a failed Telegram send, as
  // `done` returns true for it. Only a stop ends the round here.
  if (!d.token.empty() && !d.chat.empty() && !done(telegram(d.token, d.chat, text, image, stop)))
    return out;
  if (!d.webhook.empty()) done(discord(d.webhook, text, image, stop));
  return out;
}

HttpResponse Notifier::post(const std::string& url, std::string body, std::string content_type,
                            std::stop_token stop) const {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = url;
  r.body = std::move(body);
  r.user_agent = std::string(NOTIFY_AGENT);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.timeout = NOTIFY_TIMEOUT;
  r.stop = std::move(stop);
  return http_request(r);
}

SendResult Notifier::telegram(std::string_view token, std::string_view chat_id,
                              std::string_view text,
                              const std::optional<std::filesystem::path>& image,
                              std::stop_token stop) const {
  // Checked before the token becomes part of the request path.
  if (!valid_token(token)) return result(TELEGRAM, false, "geçersiz bot token'ı", {});
  const std::string base = telegram_base() + "/bot" + std::string(token);
  std::optional<MultipartFile> photo;
  // When multipart_file yields nothing, the notice still goes out as plain text.
  if (image) photo = multipart_file("photo", *image);
  HttpResponse r;
  if (photo) {
    const MultipartForm form = multipart_form(
        {{"chat_id", std::string(chat_id)}, {"caption", first_chars(text, CAPTION_CHARS)}},
        {std::move(*photo)});
    r = post(base + "/sendPhoto", form.body, form.content_type, stop);
  } else {
    const Json body{{"chat_id", std::string(chat_id)}, {"text", std::string(text)}};
    r = post(base + "/sendMessage", dump_json_ascii(body), "application/json", stop);
  }
  // The whole token is hidden first. In the other order "123:abcdefgh" would become "123:***" and
  // leave the bot number in sight.
  return result(TELEGRAM, r.status == 200, info_of(r), {token, token_secret(token)});
}

std::optional<std::string> Notifier::telegram_find_chat(std::string_view token) const {
  if (!valid_token(token)) return std::nullopt;
  const HttpResponse r = http_get(telegram_base() + "/bot" + std::string(token) + "/getUpdates",
                                  std::string(NOTIFY_AGENT), {}, NOTIFY_TIMEOUT);
  if (r.status != 200) return std::nullopt;
  bool broken = false;
  const Json doc = parse_settings(r.body, &broken);
  auto list = doc.find("result");
  if (broken || list == doc.end() || !list->is_array()) return std::nullopt;
  // Walks from the end of the list, so the last entry with a usable chat id wins; entries without
  // one are passed over.
  for (auto it = list->rbegin(); it != list->rend(); ++it) {
    if (!it->is_object()) continue;
    auto msg = it->find("message");
    // Posts in a channel carry their chat under this key instead of "message".
    if (msg == it->end()) msg = it->find("channel_post");
    if (msg == it->end() || !msg->is_object()) continue;
    auto chat = msg->find("chat");
    if (chat == msg->end() || !chat->is_object()) continue;
    auto id = chat->find("id");
    if (id == chat->end()) continue;
    if (std::string text = text_of(*id); !text.empty()) return text;
  }
  return std::nullopt;
}

SendResult Notifier::discord(std::string_view webhook, std::string_view text,
                             const std::optional<std::filesystem::path>& image,
                             std::stop_token stop) const {
  if (!https_address(webhook))
    return result(DISCORD, false, "webhook adresi https:// ile başlamalı", {});
  const Json payload{{"content", first_chars(text, DISCORD_CHARS)}, {"username", "Vantrel"}};
  std::optional<MultipartFile> file;
  if (image) file = multipart_file("file", *image);
  HttpResponse r;
  if (file) {
    // Beside a file the JSON cannot be the body itself, so it travels as the form field
    // "payload_json".
    const MultipartForm form =
        multipart_form({{"payload_json", dump_json_ascii(payload)}}, {std::move(*file)});
    r = post(std::string(webhook), form.body, form.content_type, stop);
  } else {
    r = post(std::string(webhook), dump_json_ascii(payload), "application/json", stop);
  }
  // Discord answers a webhook post with 204 and no body, or with 200 when the address asks it to
  // return the message.
  return result(DISCORD, r.status == 200 || r.status == 204, info_of(r),
                {webhook, webhook_secret(webhook)});
}

bool Notifier::wait_idle(double limit_s) const { return workers_.wait_idle(limit_s); }

}  // namespace vantrel
