#pragma once
// A stand-in for the two chat services the notifications reach, on loopback HTTPS: the Telegram
// Bot API's sendMessage, sendPhoto and getUpdates for one bot token, and one Discord webhook. It
// checks each call the way the services do (a missing chat, text or picture is refused with the
// service's 400 answer), answers as they do, and records every call read back into its fields,
// picture and headers.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fakes/https_server.hpp"
#include "fakes/multipart_parser.hpp"

namespace vantrel::fakes {

struct ChatCall {
  std::string service;           // "Telegram" or "Discord"
  std::string call;              // "sendMessage", "sendPhoto", "getUpdates" or "webhook"
  std::string chat_id;           // Telegram
  std::string text;              // the message text, the photo caption or the webhook content
  std::string username;          // Discord
  std::optional<FormPart> file;  // the photo or the attached file
  RecordedRequest request;
};

class FakeChatService {
 public:
  FakeChatService(std::string bot_token = "123456789:AAE-fake_bot_Token0123456789abcdef",
                  std::string hook_id = "1180000000000000000",
                  std::string hook_token = "fake-webhook-TOKEN_0123456789abcdefghij");

  // What the program is pointed at.
  std::string telegram_base() const { return server_.url(); }
  std::string webhook_url() const;
  const std::string& bot_token() const { return token_; }
  const std::string& hook_token() const { return hook_token_; }
  const std::filesystem::path& ca_file() const { return server_.ca_file(); }

  // Answers in place of the services' own for the sends (not for getUpdates).
  void telegram_answer(FakeReply reply);
  void discord_answer(FakeReply reply);
  // The body getUpdates answers with.
  void set_updates(std::string json);

  std::vector<ChatCall> calls() const;
  bool wait_for_calls(size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

 private:
  FakeReply telegram_send(const RecordedRequest& r, bool photo);
  FakeReply discord_send(const RecordedRequest& r);
  std::string method_path(const char* method) const { return "/bot" + token_ + "/" + method; }

  std::string token_, hook_path_, hook_token_;
  mutable std::mutex mu_;
  std::optional<FakeReply> telegram_answer_, discord_answer_;
  std::string updates_ = R"({"ok":true,"result":[]})";
  FakeHttpsServer server_;  // last: it stops answering before the rest goes
};

}  // namespace vantrel::fakes
