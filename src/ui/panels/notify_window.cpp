/*
 * Edits the notification and recording settings and lets the user try them out. build() fills the
 * entries from the settings and registers them in fields_; collect() writes them back, and the
 * save, search and test buttons call it first so they work with what is typed. Switches skip
 * collect() and write their one flag directly. Network work runs in spawned jobs that hold
 * pointers to the notifier, settings or clip saver but not to the window, and report through a
 * posted callback.
 */
#include "ui/panels/notify_window.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace vantrel {

namespace {

QString q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// `key` is the name under "events" in the settings, `text` the translation key, and `fallback` the
// state assumed while no boolean is stored.
struct EventSwitch {
  const char* key;
  const char* text;
  bool fallback;
};
constexpr EventSwitch EVENT_SWITCHES[] = {{"boss_soon", "nt_ev_boss_soon", true},
                                          {"boss_kill", "nt_ev_boss_kill", true},
                                          {"record", "nt_ev_record", true},
                                          {"death", "nt_ev_death", false}};

// A string is returned without the quotes dump() would add, and null becomes an empty entry. Other
// values use their JSON form, so a port stored as the number 8080 shows as "8080".
std::string stored_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

}  // namespace

// "8080" becomes a number, while "", "80a" and "-1" stay text and are stored as typed. The limit
// of nine digits keeps stoll() from overflowing and throwing.
Json port_value(const std::string& text) {
  const bool digits =
      !text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) return std::stoll(text);
  return text;
}

// Joins the results into one line: successes A and B with a failure C give the sent text with "A,
// B", a space, then the failure text with "C: reason". An empty list gives an empty message.
std::string test_outcome(const std::vector<SendResult>& results) {
  std::string sent, failed;
  for (const SendResult& r : results) {
    if (r.ok) {
      sent += (sent.empty() ? "" : ", ") + r.name;
    } else {
      failed +=
          (failed.empty() ? "" : "; ") + r.name + ": " + first_chars(r.info, NOTIFY_FAIL_CHARS);
    }
  }
  std::string msg;
  if (!sent.empty()) msg = t("nt_sent", {{"who", sent}});
  if (!failed.empty()) msg += (msg.empty() ? "" : " ") + t("nt_fail", {{"e", failed}});
  return msg;
}

NotifyWindow::NotifyWindow(PanelHost host, Settings& settings, Notifier& notifier, ClipSaver& clips)
    : Panel(std::move(host), NOTIFY_KEY, NOTIFY_W),
      settings_(settings),
      notifier_(notifier),
      clips_(clips) {}

SettingsSection NotifyWindow::settings_section(const std::string& name) const {
  return settings_.section(name);
}

// Returns null for an unknown field. The pointer is good only until the next build(), which
// replaces the entries.
QLineEdit* NotifyWindow::entry(const std::string& section, const std::string& key) const {
  for (const Field& f : fields_)
    if (f.section == section && f.key == key) return f.entry;
  return nullptr;
}

// Adds a captioned entry, filled from the settings, and registers it in fields_; an entry missing
// there would not be saved by collect(). A positive `chars` fixes the width, otherwise the box
// takes a stretch factor of 1 and shares the free space of its row.
void NotifyWindow::add_field(QBoxLayout* into, const std::string& section, const std::string& key,
                             const std::string& caption, bool secret, int chars) {
  auto* box = new QWidget;
  paint_flat(box, SURFACE);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 1, 0, 6);
  l->setSpacing(1);
  label(caption, {.color = DIM, .size = 8, .wrap = false}, l);
  auto* e = new QLineEdit(box);
  e->setObjectName(QString::fromStdString(section + "." + key));
  e->setFont(qt_font(font(F_TEXT, 9)));
  e->setFrame(false);
  e->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                           " padding: 3px 2px; lineedit-password-character: 8226; }"
                           "QLineEdit:focus { border: 1px solid %4; }")
                       .arg(q(RAISED), q(FG), q(LINE), q(ACCENT)));
  if (secret) e->setEchoMode(QLineEdit::Password);
  // The text is copied out inside the callback. A section that is no object, or a missing key,
  // gives an empty entry.
  e->setText(q(settings_section(section).read([&](const Json& j) {
    if (!j.is_object()) return std::string();
    auto it = j.find(key);
    return it == j.end() ? std::string() : stored_text(*it);
  })));
  if (chars > 0) e->setFixedWidth(e->fontMetrics().averageCharWidth() * chars + 10);
  l->addWidget(e);
  fields_.push_back({section, key, e});
  into->addWidget(box, chars > 0 ? 0 : 1);
}

// "obs" switches sit directly in their section, the others one level deeper under "events" in
// "notify". A missing or non-boolean event shows the fallback.
ClickLabel* NotifyWindow::toggle_label(const std::string& section, const std::string& key,
                                       const std::string& text, bool fallback) {
  bool on = fallback;
  if (section == "obs") {
    on = settings_section("obs").value<bool>(key, fallback);
  } else {
    on = settings_section("notify").read([&](const Json& j) {
      if (!j.is_object()) return fallback;
      auto ev = j.find("events");
      if (ev == j.end() || !ev->is_object()) return fallback;
      auto it = ev->find(key);
      return it != ev->end() && it->is_boolean() ? it->get<bool>() : fallback;
    });
  }
  auto* b = new ClickLabel(
      [this, section, key, fallback] { guard("toggle", [&] { toggle(section, key, fallback); }); });
  paint_flat(b, SURFACE);
  auto* l = new QHBoxLayout(b);
  l->setContentsMargins(0, 0, 0, 0);
  QLabel* shown = label(std::string(on ? "☑ " : "☐ ") + text,
                        {.color = on ? FG : DIM, .size = 8, .wrap = false}, l);
  shown->setObjectName(QString::fromStdString("toggle:" + section + "." + key));
  b->set_text(shown);
  b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return b;
}

// Reads the current state again instead of trusting the drawn box. The fallback has to be the one
// toggle_label() used, so that the first click flips what is shown: an unset "death" counts as off
// and is stored as true.
void NotifyWindow::toggle(const std::string& section, const std::string& key, bool fallback) {
  if (section == "obs") {
    SettingsSection s = settings_section("obs");
    s.set(key, !s.value<bool>(key, fallback));
  } else {
    settings_section("notify").change([&](Json& j) {
      // Levels that are missing or of another type are replaced by empty objects, so the key below
      // can be written. This discards a malformed value.
      if (!j.is_object()) j = Json::object();
      Json& ev = j["events"];
      if (!ev.is_object()) ev = Json::object();
      auto it = ev.find(key);
      const bool cur = it != ev.end() && it->is_boolean() ? it->get<bool>() : fallback;
      ev[key] = !cur;
    });
  }
  if (host_.save) host_.save();
  rebuild();
}

// Writes back every registered entry, trimmed, and saves once at the end. An emptied entry is
// stored as an empty text, which test() then treats as not configured.
void NotifyWindow::collect() {
  for (const Field& f : fields_) {
    const std::string text = trimmed(f.entry->text().toStdString());
    settings_section(f.section).set(f.key, f.key == "port" ? port_value(text) : Json(text));
  }
  if (host_.save) host_.save();
}

void NotifyWindow::save() {
  collect();
  set_msg(t("nt_saved"));
  rebuild();
}

void NotifyWindow::find_chat() {
  // Stores the typed token before it is read back from the settings on the next line.
  collect();
  const std::string token = settings_section("notify").value("tg_token", "");
  if (token.empty()) return;
  spawn("bildirim",
        [post = poster(), n = &notifier_, token, settings = &settings_](std::stop_token) {
          std::optional<std::string> chat = n->telegram_find_chat(token);
          // The chat is stored and saved before the callback is posted, so the rebuild that
          // follows already shows it in its entry. Without a result the settings stay as they are
          // and the help text becomes the message.
          if (chat) {
            settings->section("notify").set("tg_chat", *chat);
            settings->save();
          }
          std::string text = chat ? *chat : t("nt_find_help");
          post([text](Panel& p) {
            p.set_msg(text);
            p.rebuild();
          });
        });
}

void NotifyWindow::test() {
  collect();
  SettingsSection s = settings_section("notify");
  // Telegram needs both the token and the chat, Discord only its webhook. One complete channel is
  // enough to start the test; with none, the message is set here and no job is spawned.
  const bool telegram = !s.value("tg_token", "").empty() && !s.value("tg_chat", "").empty();
  const bool discord = !s.value("dc_webhook", "").empty();
  if (!telegram && !discord) {
    set_msg(t("nt_nothing"));
    rebuild();
    return;
  }
  spawn("bildirim", [post = poster(), n = &notifier_](std::stop_token) {
    std::string text = test_outcome(n->send(std::nullopt, t("nt_test_msg"), std::nullopt, true));
    post([text](Panel& p) {
      p.set_msg(text);
      p.rebuild();
    });
  });
}

void NotifyWindow::test_obs() {
  collect();
  spawn("obs-test", [post = poster(), c = &clips_](std::stop_token stop) {
    std::string text;
    // An exception becomes the message text, so a failed test still reaches the footer instead of
    // escaping the job. The stop token is handed on so the test can be told to end early.
    try {
      const ClipResult r = c->test(stop);
      text = r.ok ? t("ob_ok", {{"i", r.info}}) : r.info;
    } catch (const std::exception& e) {
      text = e.what();
    }
    post([text](Panel& p) {
      p.set_msg(text);
      p.rebuild();
    });
  });
}

void NotifyWindow::build() {
  // The old pointers belong to the previous build's entries, so the list is emptied before any
  // add_field() call refills it.
  fields_.clear();
  header(t("nt_title"));

  section(t("nt_tg"));
  add_field(row(pad()), "notify", "tg_token", t("nt_tg_token"), true);
  QHBoxLayout* chat = row(pad());
  chat->setSpacing(8);
  add_field(chat, "notify", "tg_chat", t("nt_tg_chat"), false);
  // Level with the entry, below its caption.
  auto* find_box = new QWidget;
  paint_flat(find_box, SURFACE);
  auto* fl = new QVBoxLayout(find_box);
  fl->setContentsMargins(0, 14, 0, 0);
  button(
      t("nt_find_chat"), [this] { find_chat(); }, false, std::nullopt, fl)
      ->setObjectName("find");
  chat->addWidget(find_box, 0, Qt::AlignTop);
  label(t("nt_find_help"), {.color = FAINT, .size = 7});

  section("Discord");
  add_field(row(pad()), "notify", "dc_webhook", t("nt_dc"), true);

  section(t("nt_events"));
  auto* grid = new QWidget;
  paint_flat(grid, SURFACE);
  auto* gl = new QGridLayout(grid);
  gl->setContentsMargins(pad(), 0, pad(), 0);
  gl->setHorizontalSpacing(10);
  gl->setVerticalSpacing(2);
  int i = 0;
  for (const EventSwitch& e : EVENT_SWITCHES) {
    // Fills two columns row by row: the third switch, i = 2, lands in row 1, column 0.
    gl->addWidget(toggle_label("notify", e.key, t(e.text), e.fallback), i / 2, i % 2,
                  Qt::AlignLeft);
    ++i;
  }
  body_layout()->addWidget(grid);

  QHBoxLayout* buttons = row(pad(), 10);
  buttons->setSpacing(8);
  button(
      t("nt_save"), [this] { save(); }, true, std::nullopt, buttons)
      ->setObjectName("save");
  button(
      t("nt_test"), [this] { test(); }, false, std::nullopt, buttons)
      ->setObjectName("test");
  buttons->addStretch(1);

  section(t("ob_title"));
  QHBoxLayout* switches = row(pad(), 0, 6);
  switches->setSpacing(10);
  // Recording starts switched off, while its two triggers count as on until the user changes them.
  switches->addWidget(toggle_label("obs", "enabled", t("ob_enable"), false));
  switches->addWidget(toggle_label("obs", "on_kill", t("ob_on_kill"), true));
  switches->addWidget(toggle_label("obs", "on_record", t("ob_on_record"), true));
  switches->addStretch(1);
  QHBoxLayout* conn = row(pad());
  conn->setSpacing(6);
  add_field(conn, "obs", "host", "Host", false);
  add_field(conn, "obs", "port", "Port", false, 6);
  add_field(conn, "obs", "password", t("ob_pass"), true);
  label(t("ob_help"), {.color = FAINT, .size = 7});
  QHBoxLayout* obs_row = row(pad(), 6);
  button(
      t("ob_test"), [this] { test_obs(); }, false, std::nullopt, obs_row)
      ->setObjectName("obs_test");
  obs_row->addStretch(1);

  footer_msg();
}

}  // namespace vantrel
