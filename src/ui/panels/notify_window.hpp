#pragma once
// The chat notification form (Telegram bot, Discord webhook, which events) and the streaming
// software's automatic replay clips (its WebSocket connection and triggers), with save and test
// actions. The tests and the chat lookup run on background threads; their outcome comes back as
// the footer message. No message here ever carries a credential.

#include <string>
#include <vector>

#include "outputs/clips.hpp"
#include "outputs/notify.hpp"
#include "shell/settings.hpp"
#include "ui/panel.hpp"

class QLineEdit;

namespace vantrel {

inline constexpr const char* NOTIFY_KEY = "notify";
inline constexpr int NOTIFY_W = 420;
// Characters of a channel's failure text shown in the message.
inline constexpr size_t NOTIFY_FAIL_CHARS = 80;

// A port entry as stored: digits only become a number, anything else stays text.
Json port_value(const std::string& text);
// The message after a test send: the channels that took it, then those that failed with the
// start of their answer.
std::string test_outcome(const std::vector<SendResult>& results);

class ClickLabel;

class NotifyWindow final : public Panel {
 public:
  static constexpr const char* KEY = NOTIFY_KEY;

  struct Field {
    std::string section, key;
    QLineEdit* entry = nullptr;
  };

  // `settings` holds the "notify" and "obs" sections the form edits.
  NotifyWindow(PanelHost host, Settings& settings, Notifier& notifier, ClipSaver& clips);

  const std::vector<Field>& fields() const { return fields_; }
  QLineEdit* entry(const std::string& section, const std::string& key) const;

  // The form's entries into the settings, then the settings saved.
  void collect();
  void save();
  void find_chat();
  void test();
  void test_obs();
  // Flips a switch: an event of the "notify" section or a key of "obs".
  void toggle(const std::string& section, const std::string& key, bool fallback);

 protected:
  void build() override;

 private:
  SettingsSection settings_section(const std::string& name) const;
  void add_field(QBoxLayout* into, const std::string& section, const std::string& key,
                 const std::string& caption, bool secret, int chars = 0);
  ClickLabel* toggle_label(const std::string& section, const std::string& key,
                           const std::string& text, bool fallback);

  Settings& settings_;
  Notifier& notifier_;
  ClipSaver& clips_;
  std::vector<Field> fields_;
};

}  // namespace vantrel
