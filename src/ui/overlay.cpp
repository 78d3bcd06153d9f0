#include "ui/overlay.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>
#include <future>
#include <utility>

#include "online/service.hpp"
#include "platform/thread.hpp"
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
  for (const char* key : {"timers", "buffs", "fps"})
    if (settings_->root().value<bool>(std::string("show_") + key, std::string(key) == "timers"))
      guard("open window", [&] { open_mini(key); });
  guard("hotkeys", [this] { start_hotkeys(); });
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
  set_image_clipboard([this](const std::filesystem::path& png) { return copy_image(png); });
}

Overlay::~Overlay() {
  timer_.stop();
  hotkeys_.reset();
  set_image_clipboard({});
  if (hub_.live()) hub_.set_foreground_check({});
  std::vector<CardWorker> workers;
  {
    std::lock_guard lock(card_mu_);
    workers.swap(card_workers_);
  }
  workers.clear();  // joins: a card under way ends within the browser's limit
}

int Overlay::run() {
  show();
  for (auto& [key, m] : minis_) m->show();
  return QApplication::exec();
}

void Overlay::close_overlay() {
  if (closed_) return;
  closed_ = true;
  // No copy may wait for an event loop that is about to end.
  set_image_clipboard({});
  save();
  hotkeys_.reset();
  timer_.stop();
  for (auto& [key, m] : minis_) m->hide();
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
    run_hotkeys();
    open_next_mark();
    ++ticks_;
    fade();
    if (!hidden_) redraw_all();
  });
}

void Overlay::run_hotkeys() {
  std::deque<std::string> actions;
  {
    std::lock_guard lock(queue_mu_);
    actions.swap(hotkey_queue_);
  }
  for (const std::string& a : actions)
    if (auto act = hotkey_action(a)) guard("hotkey " + a, act);
}

std::function<void()> Overlay::hotkey_action(const std::string& action) {
  if (action == "lock") return [this] { toggle_lock(); };
  if (action == "hide") return [this] { toggle_hidden(); };
  if (action == "reset")
    return [this] {
      reset_meter();
      hub_.note(t("n_reset"));
    };
  if (action == "card") return [this] { make_card(); };
  return {};
}

void Overlay::start_hotkeys() {
  hotkeys_.reset();
  if (!hub_.live() || !settings_->root().value<bool>("hotkeys_enabled", true)) return;
  const Json stored = settings_->root().read([](const Json& doc) {
    auto it = doc.is_object() ? doc.find("hotkeys") : doc.end();
    return it == doc.end() ? Json() : *it;
  });
  // Only keys that do something here are taken from the other programs.
  Bindings bindings;
  for (auto& b : merged_bindings(stored))
    if (hotkey_action(b.first)) bindings.push_back(std::move(b));
  hotkeys_ = std::make_unique<Hotkeys>(
      std::move(bindings),
      [this](const std::string& action) {
        std::lock_guard lock(queue_mu_);
        hotkey_queue_.push_back(action);
      },
      config_.log, config_.key_grabber);
  hotkeys_->wait_ready(HOTKEYS_READY_WAIT);
}

void Overlay::restart_hotkeys() {
  start_hotkeys();
  apply_clickthrough();
}

void Overlay::toggle_hotkeys() {
  settings_->root().set("hotkeys_enabled", !settings_->root().value<bool>("hotkeys_enabled", true));
  save();
  restart_hotkeys();
}

bool Overlay::request_mark(int64_t number, double ts) {
  std::lock_guard lock(queue_mu_);
  mark_queue_.emplace_back(number, ts);
  return true;
}

void Overlay::open_next_mark() {
  if (marker_dialog_ || !marker_) return;
  std::pair<int64_t, double> mark;
  {
    std::lock_guard lock(queue_mu_);
    if (mark_queue_.empty()) return;
    mark = mark_queue_.front();
    mark_queue_.pop_front();
  }
  MarkerDialogHost host;
  host.settings = settings_.get();
  host.save = [this] { save(); };
  host.note = [this](std::string text) { hub_.note(std::move(text)); };
  host.owner = this;
  host.scale = scale_;
  host.log = config_.log;
  host.foreground = config_.foreground_window;
  host.activate = config_.activate_window;
  MarkerHotkey* marker = marker_;
  marker_dialog_ = new MarkerDialog(
      std::move(host), mark.first, mark.second,
      [marker](double ts, int64_t n, const MarkAnswer& a) { marker->write(ts, n, a); },
      [this] { marker_dialog_.clear(); });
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
  if ((in.kind == ViewKind::LIVE || in.kind == ViewKind::FIGHT) && in.metric == Metric::DPS) {
    // The rank reads the whole history: only while the own detail view shows it.
    const SnapshotRow* mine = in.fight ? in.fight->mine() : nullptr;
    if (mine && detail_ && *detail_ == mine->id) {
      if (auto cr = hub_.class_rank(in.fight))
        in.class_rank =
            ClassRankLine{cr->pct, cr->n, cr->scope == RankScope::Boss ? "boss" : "all", cr->cls};
    }
  }
  in.other_rate = hub_.other_rate();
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

Mini* Overlay::mini(const std::string& key) const {
  auto it = minis_.find(key);
  return it == minis_.end() ? nullptr : it->second.get();
}

QPoint Overlay::mini_position(const std::string& key) const {
  const Json saved = settings_->root().read([&](const Json& doc) {
    auto it = doc.is_object() ? doc.find(key + "_xy") : doc.end();
    return it == doc.end() ? Json() : *it;
  });
  if (saved.is_array() && saved.size() == 2) {
    auto x = json_as<int>(saved[0]), y = json_as<int>(saved[1]);
    if (x && y) return {*x, *y};
  }
  // Beside the overlay's saved position, which is where the overlay itself starts.
  const auto [x, y] = read_overlay_settings(settings_->snapshot()).main_xy;
  if (key == "timers") return {x + s(BASE_W) + 12, y};
  if (key == "fps") return {x, std::max(0, y - s(40))};
  return {x, y + s(330)};
}

void Overlay::open_mini(const std::string& key) {
  if (minis_.count(key)) return;
  Mini::Draw draw;
  int width = 0;
  if (key == "timers") {
    width = TIMERS_W;
    draw = [this](Mini& m, int w) {
      return draw_timers(m.canvas(), w, hub_.timers().upcoming(hub_.now(), TIMERS_SHOWN),
                         m.hover());
    };
  } else if (key == "buffs") {
    width = BUFFS_W;
    draw = [this](Mini& m, int w) {
      return draw_buffs(m.canvas(), w, hub_.buffs().view(hub_.now(), BUFFS_SHOWN),
                        hub_.watched_buffs(), m.hover());
    };
  } else if (key == "fps") {
    width = FPS_W;
    draw = [](Mini& m, int w) {
      // This program has no frame-rate reader: the strip says its tool is missing.
      FpsStripInput in;
      in.error = std::string(FPS_TOOL_MISSING);
      return draw_fps(m.canvas(), w, in, m.hover());
    };
  } else {
    return;
  }
  auto m = std::make_unique<Mini>(host_for(this, config_.log), key, width, std::move(draw), this,
                                  mini_position(key), [this, key] { toggle_mini(key); });
  m->setWindowOpacity(stored_alpha());
  if (isVisible()) m->show();
  minis_.emplace(key, std::move(m));
}

void Overlay::toggle_mini(const std::string& key) {
  if (auto it = minis_.find(key); it != minis_.end()) {
    // The close glyph's own click is still on the stack: the window goes once it returns.
    it->second->hide();
    it->second.release()->deleteLater();
    minis_.erase(it);
  } else {
    open_mini(key);
    apply_clickthrough();
  }
  settings_->root().set("show_" + key, minis_.count(key) > 0);
  save();
}

void Overlay::toggle_watched(int64_t buff) {
  std::vector<int64_t> watched = hub_.watched_buffs();
  auto it = std::find(watched.begin(), watched.end(), buff);
  if (it != watched.end())
    watched.erase(it);
  else
    watched.push_back(buff);
  hub_.set_watched_buffs(watched);
  save();
  if (Mini* m = mini("buffs")) m->redraw();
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
  for (auto& [key, m] : minis_) m->setWindowOpacity(a);
}

void Overlay::set_scale(double v) {
  scale_ = v;
  save();
  redraw_all();
}

void Overlay::change_lang(const std::string& code) {
  set_lang(code);
  save();
  redraw_all();
}

void Overlay::redraw_all() {
  redraw();
  for (auto& [key, m] : minis_) m->redraw();
}

void Overlay::toggle_lock() {
  locked_ = !locked_;
  save();
  apply_clickthrough();
  if (locked_ && settings_->root().value<bool>("clickthrough", true)) {
    // Without a lock hotkey nothing could unlock a click-through window, so it never becomes one.
    if (auto key = hotkeys_ ? hotkeys_->key_of("lock") : std::nullopt)
      hub_.note(t("n_locked_ct", {{"k", *key}}));
    else
      hub_.note(t("n_locked_ct_nokey"));
  }
  redraw();
}

void Overlay::toggle_hidden() {
  hidden_ = !hidden_;
  if (hidden_) {
    for (auto& [key, m] : minis_) m->hide();
    hide();
    return;
  }
  show();
  raise();
  for (auto& [key, m] : minis_) {
    m->show();
    m->raise();
  }
  apply_clickthrough();
  redraw_all();
}

void Overlay::toggle_clickthrough() {
  settings_->root().set("clickthrough", !settings_->root().value<bool>("clickthrough", true));
  save();
  apply_clickthrough();
}

bool Overlay::clickthrough_active() const {
  return locked_ && settings_->root().value<bool>("clickthrough", true) && hotkeys_ &&
         hotkeys_->key_of("lock").has_value();
}

void Overlay::apply_clickthrough() {
  const bool on = clickthrough_active();
  set_clickthrough(this, on);
  for (auto& [key, m] : minis_) set_clickthrough(m.get(), on);
}

bool Overlay::pointer_inside() const {
  if (config_.pointer_inside) return config_.pointer_inside();
  const QPoint p = QCursor::pos();
  auto inside = [&](const QWidget* w) {
    const QRect g = w->frameGeometry();
    return p.x() >= g.left() && p.x() <= g.right() + 1 && p.y() >= g.top() &&
           p.y() <= g.bottom() + 1;
  };
  if (inside(this)) return true;
  for (const auto& [key, m] : minis_)
    if (inside(m.get())) return true;
  return false;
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
  in.clickthrough = settings_->root().value<bool>("clickthrough", true);
  in.toggle_clickthrough = [this] { toggle_clickthrough(); };
  if (hub_.live()) {
    in.hotkeys_on = settings_->root().value<bool>("hotkeys_enabled", true);
    in.toggle_hotkeys = [this] { toggle_hotkeys(); };
    if (hotkeys_) in.hotkeys_unavailable = hotkeys_->unavailable_text();
  }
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
  in.mini_open = [this](const std::string& key) { return mini(key) != nullptr; };
  in.toggle_mini = [this](const std::string& key) { toggle_mini(key); };
  in.card = [this] { make_card(); };
  in.open_cards = [this] { open_dir(hub_.card_dir()); };
  in.export_report = [this] { export_report(); };
  in.copy_obs = [this] { copy_obs_address(); };
  in.open_site = [] { open_with_default(service_url(SERVICE_PRODUCT_PAGE)); };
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
  // A right click on a buff tile marks or unmarks that buff instead of opening the menu.
  if (tag && tag->rfind("buff:", 0) == 0) {
    int64_t id = 0;
    const auto [p, ec] = std::from_chars(tag->data() + 5, tag->data() + tag->size(), id);
    if (ec == std::errc() && p == tag->data() + tag->size()) toggle_watched(id);
    return;
  }
  popup_menu(context_menu_entries(tag, at), this, at);
}

void Overlay::open_history_menu(QPoint at) { popup_menu(history_menu_entries(), this, at); }

void Overlay::make_card() {
  std::optional<FightSnapshot> snap = current_snap(Metric::DPS);
  if (!snap || snap->rows.empty()) {
    hub_.note(t("n_card_none"));
    return;
  }
  hub_.note(t("n_card_wait"));
  std::lock_guard lock(card_mu_);
  // Finished workers are joined here, so the list stays as long as the cards under way.
  std::erase_if(card_workers_, [](const CardWorker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread = start_thread("kart", config_.log, [this, snap, done](std::stop_token) {
    struct Mark {
      std::atomic<bool>& done;
      ~Mark() { done = true; }
    } mark{*done};
    cards::Made m = hub_.make_card(snap);
    if (!m.ok())
      hub_.note(t("n_card_fail", {{"e", m.error}}));
    else if (!m.clipboard_error.empty())
      hub_.note(t("n_card_saved", {{"e", m.clipboard_error}}));
    else
      hub_.note(t("n_card_ok"));
  });
  card_workers_.push_back({std::move(done), std::move(thread)});
}

void Overlay::export_report() {
  std::shared_ptr<const Fight> fight = view_.kind == ViewKind::FIGHT ? view_.fight : nullptr;
  if (!fight) fight = meter_.live_fight();
  if (!fight) {
    hub_.note(t("rp_none"));
    return;
  }
  report_page::Written w = hub_.export_report(fight, true);
  hub_.note(w.ok() ? t("rp_saved", {{"p", w.path.filename().string()}}) : w.error);
}

void Overlay::copy_obs_address() {
  QClipboard* c = QGuiApplication::clipboard();
  c->clear();
  c->setText(QString::fromUtf8(OBS_URL.data(), static_cast<qsizetype>(OBS_URL.size())));
  hub_.note(t("n_obs") + ": " + std::string(OBS_URL));
}

void Overlay::open_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  open_with_default(dir.string());
}

ClipboardResult Overlay::copy_image(const std::filesystem::path& png) {
  auto copy = [png] {
    QImage img(QString::fromStdString(png.string()));
    if (img.isNull()) return ClipboardResult{false, "resim okunamadı"};
    QGuiApplication::clipboard()->setImage(img);
    return ClipboardResult{true, {}};
  };
  if (QThread::currentThread() == thread()) return copy();
  auto done = std::make_shared<std::promise<ClipboardResult>>();
  std::future<ClipboardResult> result = done->get_future();
  QMetaObject::invokeMethod(
      this, [copy, done] { done->set_value(copy()); }, Qt::QueuedConnection);
  // The loop may be ending: the copy is then given up rather than waited for.
  if (result.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
    return ClipboardResult{false, "pencere yanıt vermiyor"};
  return result.get();
}

}  // namespace vantrel
