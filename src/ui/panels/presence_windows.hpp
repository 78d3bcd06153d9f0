#pragma once
// Two small side windows: the chat-client status (presence switched on and off, the application
// id stored and tried out) and the problem report (a note, optionally with the log's tail, sent
// to the maker's service).

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ui/panel.hpp"

class QLineEdit;
class QPlainTextEdit;
class QCheckBox;

namespace vantrel {

class Hub;

// The log file the live modes write beside the data.
inline constexpr const char* LOG_FILE = "vantrel.log";

class DiscordWindow : public Panel {
 public:
  static constexpr const char* KEY = "discord";
  static constexpr int WIDTH = 400;
  DiscordWindow(PanelHost host, Hub& hub);

  void toggle();
  void save_id();
  void test();
  QLineEdit* entry() const { return entry_; }

 protected:
  void build() override;

 private:
  Hub& hub_;
  QLineEdit* entry_ = nullptr;
};

// What sending a report does: the note and the log file (none: without it) in, success and the
// ticket id or the reason out. Blocks: it runs off the interface thread.
struct FeedbackSent {
  bool ok = false;
  std::string text;
};
using FeedbackSender = std::function<FeedbackSent(const std::string& note,
                                                  const std::optional<std::filesystem::path>& log)>;

class FeedbackWindow : public Panel {
 public:
  static constexpr const char* KEY = "feedback";
  static constexpr int WIDTH = 420;
  static constexpr size_t MIN_CHARS = 3;
  // `log` is the program's log file (the live mode has one).
  FeedbackWindow(PanelHost host, FeedbackSender send, std::optional<std::filesystem::path> log);

  void send();
  QPlainTextEdit* note() const { return note_; }
  QCheckBox* attach() const { return attach_; }

 protected:
  void build() override;

 private:
  FeedbackSender send_;
  std::optional<std::filesystem::path> log_;
  bool attach_log_ = true;
  std::string draft_;
  QPlainTextEdit* note_ = nullptr;
  QCheckBox* attach_ = nullptr;
};

}  // namespace vantrel
