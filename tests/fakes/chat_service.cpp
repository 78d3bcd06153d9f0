/*
 * Checks simulated Telegram and Discord sends and reads them back as ChatCall values. The
 * constructor registers one handler per endpoint on server_, and the HTTPS fake keeps the raw
 * requests. read_call turns such a request into fields, both when a send is judged and later when
 * calls() lists them, so a test sees the same fields the check used. Scripted answers and the
 * updates body are shared with the serving threads and are guarded by mu_.
 */
#include "fakes/chat_service.hpp"

#include <nlohmann/json.hpp>

namespace vantrel::fakes {

namespace {

using Json = nlohmann::json;

const char* const BAD_CHAT =
    R"({"ok":false,"error_code":400,"description":"Bad Request: chat not found"})";
const char* const BAD_TEXT =
    R"({"ok":false,"error_code":400,"description":"Bad Request: message text is empty"})";
const char* const BAD_PHOTO =
    R"({"ok":false,"error_code":400,"description":"Bad Request: there is no photo in the request"})";
const char* const SENT = R"({"ok":true,"result":{"message_id":1}})";
const char* const BAD_FORM = R"({"message": "Cannot send an empty message", "code": 50006})";

// An integer such as -1001 becomes "-1001", so a chat id compares the same whether it was sent as
// a number or a string. Null, fractions, booleans and nested values give "", which the checks
// treat as missing.
std::string text_of(const Json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_integer()) return j.dump();
  return {};
}

// The pointer reaches into r.parts and is good only while r lives unchanged. With repeated names
// the first part wins.
const FormPart* part(const RecordedRequest& r, std::string_view name) {
  if (!r.parts) return nullptr;
  for (const FormPart& p : *r.parts)
    if (p.name == name) return &p;
  return nullptr;
}

// The call read back from the request alone.
ChatCall read_call(const RecordedRequest& r, const std::string& token,
                   const std::string& hook_path) {
  ChatCall c;
  c.request = r;
  const std::string prefix = "/bot" + token + "/";
  // With token "T" the prefix is "/botT/", so "/botT/sendPhoto" gives the call "sendPhoto". A path
  // matching neither service leaves every field but request empty.
  if (r.path.rfind(prefix, 0) == 0) {
    c.service = "Telegram";
    c.call = r.path.substr(prefix.size());
    if (r.parts) {
      if (const FormPart* p = part(r, "chat_id")) c.chat_id = p->data;
      if (const FormPart* p = part(r, "caption")) c.text = p->data;
      if (const FormPart* p = part(r, "photo")) c.file = *p;
    } else if (!r.body.empty()) {
      // Exceptions are off, so broken JSON comes back as a discarded value. The is_object test
      // filters that out, and it must come before value(), which throws on anything but an object.
      const Json j = Json::parse(r.body, nullptr, false);
      if (j.is_object()) {
        c.chat_id = text_of(j.value("chat_id", Json()));
        c.text = text_of(j.value("text", Json()));
      }
    }
  } else if (r.path == hook_path) {
    c.service = "Discord";
    c.call = "webhook";
    std::string payload = r.body;
    if (r.parts) {
      const FormPart* p = part(r, "payload_json");
      payload = p ? p->data : "";
      if (const FormPart* f = part(r, "file")) c.file = *f;
    }
    const Json j = Json::parse(payload, nullptr, false);
    if (j.is_object()) {
      c.text = text_of(j.value("content", Json()));
      c.username = text_of(j.value("username", Json()));
    }
  }
  return c;
}

}  // namespace

// hook_path_ is declared before hook_token_, so it copies the token before the move empties the
// argument. Keep that order.
FakeChatService::FakeChatService(std::string bot_token, std::string hook_id, std::string hook_token)
    : token_(std::move(bot_token)),
      hook_path_("/api/webhooks/" + hook_id + "/" + hook_token),
      hook_token_(std::move(hook_token)) {
  server_.route("POST", method_path("sendMessage"),
                [this](const RecordedRequest& r) { return telegram_send(r, false); });
  server_.route("POST", method_path("sendPhoto"),
                [this](const RecordedRequest& r) { return telegram_send(r, true); });
  server_.route("GET", method_path("getUpdates"), [this](const RecordedRequest&) {
    std::lock_guard lock(mu_);
    return FakeReply{200, updates_};
  });
  server_.route("POST", hook_path_, [this](const RecordedRequest& r) { return discord_send(r); });
}

std::string FakeChatService::webhook_url() const { return server_.url(hook_path_); }

void FakeChatService::telegram_answer(FakeReply reply) {
  std::lock_guard lock(mu_);
  telegram_answer_ = std::move(reply);
}

void FakeChatService::discord_answer(FakeReply reply) {
  std::lock_guard lock(mu_);
  discord_answer_ = std::move(reply);
}

void FakeChatService::set_updates(std::string json) {
  std::lock_guard lock(mu_);
  updates_ = std::move(json);
}

// A scripted reply goes out before any check, even for a malformed call. Otherwise the chat id is
// checked first; a photo needs a file part with a filename, while its caption may be empty. A
// plain message needs text and a Content-Type of exactly "application/json".
FakeReply FakeChatService::telegram_send(const RecordedRequest& r, bool photo) {
  {
    std::lock_guard lock(mu_);
    if (telegram_answer_) return *telegram_answer_;
  }
  const ChatCall c = read_call(r, token_, hook_path_);
  if (c.chat_id.empty()) return {400, BAD_CHAT};
  if (photo) {
    if (!c.file || !c.file->filename) return {400, BAD_PHOTO};
  } else if (c.text.empty() || r.header("Content-Type") != "application/json") {
    return {400, BAD_TEXT};
  }
  return {200, SENT};
}

FakeReply FakeChatService::discord_send(const RecordedRequest& r) {
  {
    std::lock_guard lock(mu_);
    if (discord_answer_) return *discord_answer_;
  }
  const ChatCall c = read_call(r, token_, hook_path_);
  // Either content or a file is enough; only a call lacking both is refused.
  if (c.text.empty() && !c.file) return {400, BAD_FORM};
  // Without ?wait=true a webhook answers with no content.
  return {204, "", "text/plain"};
}

// Fields are read again from the recorded requests at each call, so requests that got a 404 are
// listed too.
std::vector<ChatCall> FakeChatService::calls() const {
  std::vector<ChatCall> out;
  for (const RecordedRequest& r : server_.requests())
    out.push_back(read_call(r, token_, hook_path_));
  return out;
}

bool FakeChatService::wait_for_calls(size_t count, std::chrono::milliseconds limit) const {
  return server_.wait_for_requests(count, limit);
}

}  // namespace vantrel::fakes
