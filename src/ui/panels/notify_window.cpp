#include "ui/panels/notify_window.hpp"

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

std::string trimmed(std::string_view s) {
  const char* space = " \t\n\r\f\v";
  const size_t first = s.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(space) - first + 1));
}

struct EventSwitch {
  const char* key;
  const char* text;
  bool fallback;
};
constexpr EventSwitch EVENT_SWITCHES[] = {{"boss_soon", "nt_ev_boss_soon", true},
                                          {"boss_kill", "nt_ev_boss_kill", true},
                                          {"record", "nt_ev_record", true},
                                          {"death", "nt_ev_death", false}};

std::string stored_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump();
}

}  // namespace

Json port_value(const std::string& text) {
  const bool digits =
      !text.empty() && text.size() <= 9 &&
      std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) return std::stoll(text);
  return text;
}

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

NotifyWindow::NotifyWindow(SideHost host, Notifier& notifier, ClipSaver& clips)
    : SideWindow(std::move(host), NOTIFY_KEY, NOTIFY_W), notifier_(notifier), clips_(clips) {
  rebuild();
}

SettingsSection NotifyWindow::settings_section(const std::string& name) const {
  return host_.settings ? host_.settings->section(name) : SettingsSection();
}

QLineEdit* NotifyWindow::entry(const std::string& section, const std::string& key) const {
  for (const Field& f : fields_)
    if (f.section == section && f.key == key) return f.entry;
  return nullptr;
}

void NotifyWindow::add_field(QWidget* parent, const std::string& section, const std::string& key,
                             const std::string& caption, bool secret, int chars) {
  auto* box = new QWidget(parent);
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(0, 1, 0, 6);
  l->setSpacing(1);
  l->addWidget(label(box, caption, DIM, 8, F_TEXT, SURFACE, false));
  auto* e = new QLineEdit(box);
  e->setObjectName(QString::fromStdString(section + "." + key));
  e->setFont(font(9));
  e->setFrame(false);
  e->setStyleSheet(QString("QLineEdit { background: %1; color: %2; border: 1px solid %3;"
                           " padding: 3px 2px; lineedit-password-character: 8226; }"
                           "QLineEdit:focus { border: 1px solid %4; }")
                       .arg(q(RAISED), q(FG), q(LINE), q(ACCENT)));
  if (secret) e->setEchoMode(QLineEdit::Password);
  e->setText(q(settings_section(section).read([&](const Json& j) {
    if (!j.is_object()) return std::string();
    auto it = j.find(key);
    return it == j.end() ? std::string() : stored_text(*it);
  })));
  if (chars > 0) e->setFixedWidth(e->fontMetrics().averageCharWidth() * chars + 10);
  l->addWidget(e);
  fields_.push_back({section, key, e});
  parent->layout()->addWidget(box);
  if (auto* hl = dynamic_cast<QHBoxLayout*>(parent->layout()))
    hl->setStretchFactor(box, chars > 0 ? 0 : 1);
}

QLabel* NotifyWindow::toggle_label(QWidget* parent, const std::string& section,
                                   const std::string& key, const std::string& text, bool fallback) {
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
  QLabel* l = click_label(std::string(on ? "☑ " : "☐ ") + text, parent,
                          [this, section, key, fallback] { toggle(section, key, fallback); });
  l->setObjectName(QString::fromStdString("toggle:" + section + "." + key));
  l->setFont(font(8));
  l->setTextFormat(Qt::PlainText);
  l->setStyleSheet(QString("QLabel { color: %1; }").arg(q(on ? FG : DIM)));
  return l;
}

void NotifyWindow::toggle(const std::string& section, const std::string& key, bool fallback) {
  if (section == "obs") {
    SettingsSection s = settings_section("obs");
    s.set(key, !s.value<bool>(key, fallback));
  } else {
    settings_section("notify").change([&](Json& j) {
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

void NotifyWindow::collect() {
  for (const Field& f : fields_) {
    const std::string text = trimmed(f.entry->text().toStdString());
    settings_section(f.section).set(f.key, f.key == "port" ? port_value(text) : Json(text));
  }
  if (host_.save) host_.save();
}

void NotifyWindow::save() {
  collect();
  msg = t("nt_saved");
  rebuild();
}

void NotifyWindow::find_chat() {
  collect();
  const std::string token = settings_section("notify").value("tg_token", "");
  if (token.empty()) return;
  Settings* settings = host_.settings;
  spawn("bildirim", [post = poster(), n = &notifier_, token, settings, this](std::stop_token) {
    std::optional<std::string> chat = n->telegram_find_chat(token);
    if (chat && settings) {
      settings->section("notify").set("tg_chat", *chat);
      settings->save();
    }
    std::string text = chat ? *chat : t("nt_find_help");
    post([this, text] {
      msg = text;
      rebuild();
    });
  });
}

void NotifyWindow::test() {
  collect();
  SettingsSection s = settings_section("notify");
  const bool telegram = !s.value("tg_token", "").empty() && !s.value("tg_chat", "").empty();
  const bool discord = !s.value("dc_webhook", "").empty();
  if (!telegram && !discord) {
    msg = t("nt_nothing");
    rebuild();
    return;
  }
  spawn("bildirim", [post = poster(), n = &notifier_, this](std::stop_token) {
    std::string text = test_outcome(n->send(std::nullopt, t("nt_test_msg"), std::nullopt, true));
    post([this, text] {
      msg = text;
      rebuild();
    });
  });
}

void NotifyWindow::test_obs() {
  collect();
  spawn("obs-test", [post = poster(), c = &clips_, this](std::stop_token stop) {
    std::string text;
    try {
      const ClipResult r = c->test(stop);
      text = r.ok ? t("ob_ok", {{"i", r.info}}) : r.info;
    } catch (const std::exception& e) {
      text = e.what();
    }
    post([this, text] {
      msg = text;
      rebuild();
    });
  });
}

void NotifyWindow::build() {
  fields_.clear();
  header(t("nt_title"));

  section(t("nt_tg"));
  QWidget* token = row();
  add_field(token, "notify", "tg_token", t("nt_tg_token"), true);
  QWidget* chat = row(0, 0, 8);
  add_field(chat, "notify", "tg_chat", t("nt_tg_chat"), false);
  QLabel* find = button(chat, t("nt_find_chat"), [this] { find_chat(); });
  find->setObjectName("find");
  chat->layout()->addWidget(find);
  static_cast<QHBoxLayout*>(chat->layout())->setAlignment(find, Qt::AlignTop);
  find->setContentsMargins(0, 14, 0, 0);
  QWidget* help = row();
  help->layout()->addWidget(label(help, t("nt_find_help"), FAINT, 7));

  section("Discord");
  QWidget* hook = row();
  add_field(hook, "notify", "dc_webhook", t("nt_dc"), true);

  section(t("nt_events"));
  auto* grid = new QWidget(this);
  auto* gl = new QGridLayout(grid);
  gl->setContentsMargins(pad(), 0, pad(), 0);
  gl->setHorizontalSpacing(10);
  gl->setVerticalSpacing(2);
  int i = 0;
  for (const EventSwitch& e : EVENT_SWITCHES) {
    gl->addWidget(toggle_label(grid, "notify", e.key, t(e.text), e.fallback), i / 2, i % 2);
    ++i;
  }
  body()->addWidget(grid);

  QWidget* buttons = row(10, 0, 8);
  QLabel* save_b = button(
      buttons, t("nt_save"), [this] { save(); }, true);
  save_b->setObjectName("save");
  QLabel* test_b = button(buttons, t("nt_test"), [this] { test(); });
  test_b->setObjectName("test");
  buttons->layout()->addWidget(save_b);
  buttons->layout()->addWidget(test_b);
  static_cast<QHBoxLayout*>(buttons->layout())->addStretch(1);

  section(t("ob_title"));
  QWidget* switches = row(0, 6, 10);
  switches->layout()->addWidget(toggle_label(switches, "obs", "enabled", t("ob_enable"), false));
  switches->layout()->addWidget(toggle_label(switches, "obs", "on_kill", t("ob_on_kill"), true));
  switches->layout()->addWidget(
      toggle_label(switches, "obs", "on_record", t("ob_on_record"), true));
  static_cast<QHBoxLayout*>(switches->layout())->addStretch(1);
  QWidget* conn = row(0, 0, 6);
  add_field(conn, "obs", "host", "Host", false);
  add_field(conn, "obs", "port", "Port", false, 6);
  add_field(conn, "obs", "password", t("ob_pass"), true);
  QWidget* obs_help = row();
  obs_help->layout()->addWidget(label(obs_help, t("ob_help"), FAINT, 7));
  QWidget* obs_row = row(6, 0);
  QLabel* obs_b = button(obs_row, t("ob_test"), [this] { test_obs(); });
  obs_b->setObjectName("obs_test");
  obs_row->layout()->addWidget(obs_b);
  static_cast<QHBoxLayout*>(obs_row->layout())->addStretch(1);

  footer_msg();
}

}  // namespace vantrel
