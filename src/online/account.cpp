/*
 * Signs a user in to the ranking site, keeps the sign-in in a settings section and posts finished
 * fights under it. A sign-in runs on the calling thread and stores the returned token in the
 * "account" object, which later calls read back. A submission takes the token as it stands at the
 * call and runs on its own thread, leaving its outcome for last_result. One mutex guards the
 * settings handle; another guards the worker list, the running count and the last result.
 */
#include "online/account.hpp"

#include <cmath>

#include "online/http.hpp"
#include "online/json.hpp"
#include "online/service.hpp"
#include "platform/platform.hpp"
#include "platform/thread.hpp"
#include "shell/kinds.hpp"
#include "shell/text.hpp"
#include "shell/version.hpp"

namespace vantrel {
namespace {

constexpr std::chrono::milliseconds REQUEST_TIMEOUT{15000};

// An empty string stands for signed out: a missing account, a missing token and a value of the
// wrong type all end up there.
std::string token_of(const Json& doc) {
  if (!doc.is_object()) return {};
  auto acc = doc.find("account");
  if (acc == doc.end() || !acc->is_object()) return {};
  auto tok = acc->find("token");
  return tok != acc->end() && tok->is_string() ? tok->get<std::string>() : std::string();
}

}  // namespace

Account::Account(SettingsSection settings, LogFn log, std::string site)
    : settings_value_(std::move(settings)),
      log_(std::move(log)),
      site_(site.empty() ? vantrel::site() : std::move(site)) {
  while (!site_.empty() && site_.back() == '/') site_.pop_back();
}

Account::~Account() {
  // A worker locks mu_ as its last step, so joining under that lock would deadlock; the list is
  // moved out first. All stops are requested before the list's destructor joins the first thread,
  // so the requests wind down together.
  std::list<std::jthread> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.request_stop();
}

void Account::bind(SettingsSection settings) {
  std::lock_guard lock(settings_mu_);
  settings_value_ = std::move(settings);
}

// Hands out a copy, so settings_mu_ is not held while the section is read or changed. A worker
// that calls this after a bind gets the new section.
SettingsSection Account::settings_() const {
  std::lock_guard lock(settings_mu_);
  return settings_value_;
}

Json Account::data() const {
  return settings_().read([](const Json& doc) {
    if (doc.is_object()) {
      auto it = doc.find("account");
      if (it != doc.end() && it->is_object()) return *it;
    }
    return Json::object();
  });
}

bool Account::logged_in() const {
  return !settings_().read([](const Json& doc) { return token_of(doc); }).empty();
}

bool Account::ranking() const { return logged_in() && settings_().value("ranking", false); }

std::string Account::device_text() {
  return std::string("Vantrel ") + VERSION + " \xC2\xB7 " + first_chars(computer_name(), 20);
}

// Blocks until the reply is in. Empty input gives "bad" without a request, the same code as a 401.
// A 200 without a token counts as a failure and falls through to the reply's detail or "HTTP 200".
LoginResult Account::login(std::string_view email, std::string_view password) {
  const std::string mail = trimmed(email);
  if (mail.empty() || password.empty()) return {false, "bad"};
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = site_ + "/api/v1/auth/login";
  r.user_agent = service_user_agent();
  r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  r.body = form_encode(
      {{"email", mail}, {"password", std::string(password)}, {"device", device_text()}});
  r.timeout = REQUEST_TIMEOUT;
  r.max_body = SERVICE_REPLY_MAX;
  ServiceReply reply = json_reply(http_request(r));
  // The body held the password: it goes as soon as it is sent.
  std::fill(r.body.begin(), r.body.end(), '\0');

  std::string token;
  if (reply.status == 200 && reply.body.is_object()) {
    auto it = reply.body.find("token");
    if (it != reply.body.end() && it->is_string()) token = it->get<std::string>();
  }
  if (!token.empty()) {
    std::string name;
    if (auto it = reply.body.find("name"); it != reply.body.end() && it->is_string())
      name = it->get<std::string>();
    settings_().set("account", Json{{"token", token}, {"name", name}, {"email", mail}});
    return {true, name};
  }
  if (reply.status == 401) return {false, "bad"};
  if (reply.status == 429) return {false, "many"};
  const std::string detail = reply.detail();
  if (!detail.empty()) return {false, detail};
  return {false, "HTTP " + std::to_string(reply.status)};
}

void Account::logout() {
  SettingsSection s = settings_();
  s.erase("account");
  s.set("ranking", false);
}

std::optional<Json> Account::fight_payload(const FightSnapshot& snap, const SnapshotRow* mine,
                                           int64_t server, std::string_view character,
                                           int64_t party) {
  if (!snap.killed || !snap.npc || *snap.npc == 0) return std::nullopt;
  // Written as a negated comparison so that a NaN duration is refused too.
  if (!(snap.duration >= MIN_DURATION)) return std::nullopt;
  if (server == 0 || character.empty() || !mine) return std::nullopt;
  if (!mine->cls) return std::nullopt;
  Json row = Json::object();
  row["server"] = server;
  row["char"] = std::string(character);
  row["cls"] = std::string(class_key(mine->cls));
  row["boss"] = *snap.npc;
  row["dps"] = static_cast<int64_t>(std::nearbyint(mine->dps));
  row["damage"] = mine->damage;
  // Rounded to tenths: 83.26 becomes 832.6, then 833, then 83.3.
  row["duration"] = std::nearbyint(snap.duration * 10.0) / 10.0;
  row["killed"] = true;
  row["party"] = party;
  // The fight's end in whole seconds, rounded down: a start of 1000.5 and a duration of 83.26 give
  // 1083.
  row["at"] = static_cast<int64_t>(std::floor(snap.start + snap.duration));
  row["version"] = VERSION;
  return row;
}

void Account::submit_async(Json payload) {
  const std::string token = settings_().read([](const Json& doc) { return token_of(doc); });
  if (token.empty()) return;
  // Held until the thread is in the list, so even a submission that ends at once lowers the count
  // only after it was raised and stored.
  std::lock_guard lock(mu_);
  ++running_;
  workers_.push_back(
      start_thread("siralama", log_, [this, row = std::move(payload), token](std::stop_token stop) {
        submit_(row, token, stop);
        std::lock_guard lock(mu_);
        --running_;
        idle_cv_.notify_all();
      }));
  // Finished submissions leave their threads behind; a few dozen a session at most.
}

void Account::submit_(const Json& row, const std::string& token, std::stop_token stop) {
  HttpRequest r;
  r.method = HttpMethod::Post;
  r.url = site_ + "/api/v1/fights";
  r.user_agent = service_user_agent();
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}};
  r.body = dump_json_ascii(row);
  r.timeout = REQUEST_TIMEOUT;
  // Ties the request to the worker's stop, which the destructor requests.
  r.stop = std::move(stop);
  r.max_body = SERVICE_REPLY_MAX;
  ServiceReply reply = json_reply(http_request(r));
  std::string result;
  if (reply.status == 200) {
    result = "ok";
  } else if (reply.status == 401) {
    // The ranking setting stays as it was: ranking() is false without a token, and a new sign-in
    // brings the user's choice back.
    result = "expired";
    // Only the token that was refused is signed out: a sign-in made meanwhile stays.
    settings_().change([&](Json& doc) {
      if (token_of(doc) == token) doc.erase("account");
    });
  } else {
    result = reply.detail();
    if (result.empty()) result = "HTTP " + std::to_string(reply.status);
  }
  {
    std::lock_guard lock(mu_);
    last_result_ = result;
  }
  if (log_) log_("Sıralama: " + result);
}

std::string Account::last_result() const {
  std::lock_guard lock(mu_);
  return last_result_;
}

// Returns when no submission is running or after limit_s seconds, without telling which. A result
// is stored before its count drops, so once idle last_result is up to date.
void Account::wait_idle(double limit_s) {
  std::unique_lock lock(mu_);
  idle_cv_.wait_for(lock, std::chrono::duration<double>(limit_s), [&] { return running_ == 0; });
}

}  // namespace vantrel
