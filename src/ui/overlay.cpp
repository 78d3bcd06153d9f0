#include "ui/overlay.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "shell/i18n.hpp"
#include "shell/version.hpp"
#include "ui/native.hpp"

namespace vantrel {

OverlayBoot::OverlayBoot(Hub& hub, const OverlayConfig& config)
    : settings_(std::make_unique<Settings>(config.settings_path, config.protector, config.log)) {
  Json doc = settings_->snapshot();
  OverlaySettings s = read_overlay_settings(doc);
  set_lang(s.lang);
  if (auto it = doc.find("options"); it != doc.end()) hub.switches().take(*it);
  scale_ = s.scale;
  locked_ = s.locked;
  metric_ = s.metric;
  main_xy_ = s.main_xy;
  hub.bind_settings(*settings_);
}

SurfaceHost Overlay::host_for(Overlay* self, LogFn log) {
  // The surface is built before the overlay exists: these run only once it does.
  SurfaceHost h;
  h.scale = [self] { return self->scale_; };
  h.locked = [self] { return self->locked_; };
  h.save_position = [self](const std::string& key, int x, int y) {
    if (key != "main") self->settings_->root().set(key + "_xy", Json::array({x, y}));
    self->save();
  };
  h.open_menu = [self](QPoint at, const std::optional<std::string>& tag) {
    self->open_menu(at, tag);
  };
  h.log = std::move(log);
  return h;
}

Overlay::Overlay(Hub& hub, OverlayConfig config)
    : OverlayBoot(hub, config),
      Surface(host_for(this, config.log), "main"),
      hub_(hub),
      meter_(hub.meter()),
      config_(std::move(config)) {
  if (!config_.clock) config_.clock = real_clock();
  setWindowTitle("Vantrel");
  // Placed, sized and given its opacity before the native window exists, so it is never mapped
  // at the toolkit's default size first.
  move(main_xy_[0], main_xy_[1]);
  guard("render", [this] { redraw(); });
  setWindowOpacity(stored_alpha());
  style_window(this);
  apply_clickthrough();
  if (hub_.live()) hub_.set_foreground_check([this] { return game_foreground(); });
  if (config_.timers) {
    timer_.setSingleShot(false);
    connect(&timer_, &QTimer::timeout, this, [this] {
      timer_.setInterval(TICK_MS);
      tick();
    });
    timer_.start(FIRST_TICK_MS);
  }
}

Overlay::~Overlay() {
  timer_.stop();
  if (hub_.live()) hub_.set_foreground_check({});
}

int Overlay::run() {
  show();
  return QApplication::exec();
}

void Overlay::close_overlay() {
  if (closed_) return;
  closed_ = true;
  save();
  timer_.stop();
  hide();
  QCoreApplication::quit();
}

void Overlay::request_close() {
  QMetaObject::invokeMethod(
      this, [this] { guard("close", [this] { close_overlay(); }); }, Qt::QueuedConnection);
}

void Overlay::closeEvent(QCloseEvent* e) {
  guard("close", [this] { close_overlay(); });
  e->accept();
}

void Overlay::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    guard("key", [this] { go_back(); });
    return;
  }
  Surface::keyPressEvent(e);
}

double Overlay::stored_alpha() const {
  return settings_->root().value<double>("alpha", DEFAULT_ALPHA);
}

void Overlay::save() {
  OverlaySettings s;
  s.lang = lang();
  s.scale = scale_;
  s.locked = locked_;
  s.metric = metric_;
  // Before the window is shown its position is the one it was placed at.
  s.main_xy = {pos().x(), pos().y()};
  Json options = hub_.switches().get();
  settings_->change([&](Json& doc) { write_overlay_settings(doc, s, options); });
  settings_->save();  // a failed write is retried at the next change
}

void Overlay::tick() {
  guard("tick", [this] {
    ++ticks_;
    fade();
    redraw();
  });
}

std::optional<FightSnapshot> Overlay::current_snap(std::optional<Metric> metric) const {
  return meter_.view_snapshot(view_, metric.value_or(metric_));
}

void Overlay::render() {
  OverlayInput in(hub_.state(view_, metric_));
  in.kind = view_.kind;
  in.metric = metric_;
  in.detail = detail_;
  in.locked = locked_;
  in.hover = hover();
  in.status = config_.status ? config_.status() : std::string();
  in.title_suffix = config_.title_suffix;
  in.scale = scale_;
  if (auto note = hub_.last_note()) {
    in.note_at = note->at;
    in.note = note->text;
  }
  RenderResult r = vantrel::render(canvas(), in);
  if (r.detail_cleared) detail_.reset();
  resize_canvas(r.width, r.height);
}

void Overlay::click(const std::optional<std::string>& tag, QMouseEvent* event) {
  if (!tag) return;
  const std::string& t = *tag;
  if (t == "tab:live" || t == "tab:area") {
    show_view(t == "tab:area" ? View::area_total() : View::live());
  } else if (t == "tab:hist") {
    open_history_menu(event ? event->globalPosition().toPoint() : QCursor::pos());
  } else if (t == "btn:lock") {
    toggle_lock();
  } else if (t == "btn:close") {
    close_overlay();
  } else if (t == "btn:back") {
    go_back();
  } else if (t == "btn:metric") {
    metric_ = next_metric(metric_);
    detail_.reset();
    save();
    redraw();
  } else if (t.rfind("row:", 0) == 0) {
    try {
      detail_ = std::stoll(t.substr(4));
    } catch (const std::exception&) {
      return;
    }
    redraw();
  } else if (t == "btn:menu") {
    // The settings are in the context menu.
    open_menu(event ? event->globalPosition().toPoint() : QCursor::pos(), std::nullopt);
  }
}

void Overlay::show_view(View v) {
  view_ = std::move(v);
  detail_.reset();
  redraw();
}

void Overlay::go_back() {
  detail_.reset();
  redraw();
}

void Overlay::reset_meter() {
  meter_.reset();
  show_view(View::live());
}

void Overlay::set_alpha(double a) {
  set_live_alpha(a);
  settings_->root().set("alpha", a);
  save();
  apply_clickthrough();
}

void Overlay::set_live_alpha(double a) {
  live_alpha_ = a;
  setWindowOpacity(a);
}

void Overlay::set_scale(double v) {
  scale_ = v;
  save();
  redraw();
}

void Overlay::change_lang(const std::string& code) {
  set_lang(code);
  save();
  redraw();
}

void Overlay::toggle_lock() {
  locked_ = !locked_;
  save();
  apply_clickthrough();
  // Without global hotkeys nothing could unlock a click-through window, so it never becomes one.
  if (locked_ && settings_->root().value<bool>("clickthrough", true))
    hub_.note(t("n_locked_ct_nokey"));
  redraw();
}

void Overlay::apply_clickthrough() {
  // Click-through needs a registered unlock hotkey; this build has no global hotkeys.
  set_clickthrough(this, false);
}

bool Overlay::pointer_inside() const {
  if (config_.pointer_inside) return config_.pointer_inside();
  QRect g = frameGeometry();
  QPoint p = QCursor::pos();
  return p.x() >= g.left() && p.x() <= g.right() + 1 && p.y() >= g.top() && p.y() <= g.bottom() + 1;
}

bool Overlay::game_foreground() {
  // Any doubt answers yes: the under-attack alert is for a game clearly in the background.
  try {
    const double now = config_.clock->wall();
    std::set<int> pids;
    {
      std::lock_guard lock(fg_mu_);
      if (!fg_filled_at_ || now - *fg_filled_at_ > GAME_PIDS_MAX_AGE) {
        auto source = config_.processes ? config_.processes : system_processes();
        fg_pids_ = find_game_pids(*source);
        fg_filled_at_ = now;
      }
      pids = fg_pids_;
    }
    if (pids.empty()) return true;
    std::optional<int> pid = config_.foreground_pid ? config_.foreground_pid() : foreground_pid();
    return !pid || pids.count(*pid) > 0;
  } catch (const std::exception&) {
    return true;
  }
}

void Overlay::fade() {
  if (!settings_->root().value<bool>("auto_fade", false)) return;
  const double normal = stored_alpha();
  bool recent = false;
  if (auto live = meter_.snapshot(nullptr, Metric::DPS))
    recent = live->active || hub_.now() - (live->start + live->duration) < FADE_AFTER;
  bool busy = recent || pointer_inside() || view_.kind != ViewKind::LIVE || detail_.has_value();
  const double target = busy ? normal : std::min(normal, FADE_ALPHA);
  const double cur = live_alpha_.value_or(normal);
  if (std::abs(cur - target) < 0.02) {
    if (cur != target) set_live_alpha(target);
    return;
  }
  double next =
      target > cur ? std::min(target, cur + FADE_STEP_UP) : std::max(target, cur - FADE_STEP_DOWN);
  set_live_alpha(next);
}

std::vector<MenuEntry> Overlay::context_menu_entries(const std::optional<std::string>& tag,
                                                     QPoint at) {
  ContextMenuInput in;
  in.tag = tag;
  in.locked = locked_;
  in.scale = scale_;
  in.alpha = stored_alpha();
  in.lang = lang();
  in.version = VERSION;
  in.show_live = [this] { show_view(View::live()); };
  in.show_area = [this] { show_view(View::area_total()); };
  in.history = [this, at] { open_history_menu(at); };
  in.reset = [this] { reset_meter(); };
  in.toggle_lock = [this] { toggle_lock(); };
  in.close = [this] { close_overlay(); };
  in.set_me = [this](int64_t id) {
    meter_.set_me(id);
    redraw();
  };
  in.set_lang = [this](const std::string& c) { change_lang(c); };
  in.set_scale = [this](double v) { set_scale(v); };
  in.set_alpha = [this](double a) { set_alpha(a); };
  return guard_entries(context_menu(in));
}

std::vector<MenuEntry> Overlay::history_menu_entries() {
  HistoryMenuInput in;
  in.fights = meter_.history();
  in.areas = meter_.area_history();
  in.show_fight = [this](const FightListEntry& f) { show_view(View::past_fight(f.fight)); };
  in.show_area = [this](const AreaListEntry& a) { show_view(View::past_area(a.area)); };
  return guard_entries(history_menu(in));
}

std::vector<MenuEntry> Overlay::guard_entries(std::vector<MenuEntry> entries) {
  for (MenuEntry& e : entries) {
    if (e.action) {
      e.action = [this, where = "menu " + e.label, fn = std::move(e.action)] { guard(where, fn); };
    }
    e.children = guard_entries(std::move(e.children));
  }
  return entries;
}

void Overlay::open_menu(QPoint at, const std::optional<std::string>& tag) {
  popup_menu(context_menu_entries(tag, at), this, at);
}

void Overlay::open_history_menu(QPoint at) { popup_menu(history_menu_entries(), this, at); }

}  // namespace vantrel
