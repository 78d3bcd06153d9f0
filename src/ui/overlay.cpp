/*
 * Runs the main overlay window and everything that hangs from it: small companion windows, side
 * panels, tool windows, hotkeys, alerts, updates and background jobs. Construction loads the
 * stored settings, builds the surface and starts a timer, whose tick drains the queues filled by
 * hotkeys and mark requests, opens waiting windows, fades and redraws. Clicks, menu entries and
 * hotkeys end in the same small methods, which change a member such as view_, detail_ or locked_,
 * then save or redraw as needed. Closing and destruction withdraw the hooks that point back at the
 * window before its members go.
 */
#include "ui/overlay.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QCursor>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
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
#include "ui/panels/dailies_window.hpp"
#include "ui/panels/fight_windows.hpp"
#include "ui/panels/mechanics_window.hpp"
#include "ui/panels/notify_window.hpp"
#include "ui/panels/overlay_settings.hpp"
#include "ui/panels/presence_windows.hpp"
#include "ui/panels/settings.hpp"
#include "ui/panels/tracker_windows.hpp"

namespace vantrel {

// Loads the settings into plain members ahead of the window itself, because the Overlay
// constructor reads main_xy_ and the surface callbacks read scale_ and locked_ as soon as
// something is drawn.
OverlayBoot::OverlayBoot(Hub& hub, const OverlayConfig& config)
    : settings_(std::make_unique<Settings>(config.settings_path, config.protector, config.log)) {
  Json doc = settings_->snapshot();
  OverlaySettings s = read_overlay_settings(doc);
  set_lang(s.lang);
  // Without a stored "options" entry the hub keeps the switches it already has.
  if (auto it = doc.find("options"); it != doc.end()) hub.switches().take(*it);
  scale_ = s.scale;
  locked_ = s.locked;
  metric_ = s.metric;
  main_xy_ = s.main_xy;
  hub.bind_settings(*settings_);
}

// Builds the callbacks a surface uses to reach the overlay. The main window and each small window
// get their own copy bound to the same self, so they share one scale, one lock state and one
// context menu. The raw pointer means no surface may use them after the overlay is gone.
SurfaceHost Overlay::host_for(Overlay* self, LogFn log) {
  // The surface is built before the overlay exists: these run only once it does.
  SurfaceHost h;
  h.scale = [self] { return self->scale_; };
  h.locked = [self] { return self->locked_; };
  h.save_position = [self](const std::string& key, int x, int y) {
    // The main window needs no key here because save() reads its position from the window. Others
    // are stored by name: a move of "timers" to 40, 60 sets "timers_xy" to [40, 60], which
    // mini_position() reads back.
    if (key != "main") self->settings_->root().set(key + "_xy", Json::array({x, y}));
    self->save();
  };
  h.open_menu = [self](QPoint at, const std::optional<std::string>& tag) {
    self->open_menu(at, tag);
  };
  h.log = std::move(log);
  return h;
}

// The order in the body matters: the clock comes before its users, the first drawing before the
// native window, and the hotkeys before click-through. The config parameter is read by both base
// classes before it is moved into config_, so later code must use config_.
Overlay::Overlay(Hub& hub, OverlayConfig config)
    : OverlayBoot(hub, config),
      Surface(host_for(this, config.log), "main"),
      hub_(hub),
      meter_(hub.meter()),
      config_(std::move(config)),
      panel_workers_(config_.log) {
  // The monitor, the banner and the later wall() calls use config_.clock without a null check, so
  // a default is put in before any of them.
  if (!config_.clock) config_.clock = real_clock();
  // The monitor gets a factory instead of a finished reader, so the MangoHud folder setting is
  // looked up at the moment a reader is made, not when the overlay starts. A frame source from the
  // config takes precedence.
  perfmon_ = std::make_unique<PerfMonitor>(config_.log, config_.clock, [this] {
    auto source = config_.frame_source
                      ? config_.frame_source()
                      : mangohud_source(mangohud_folder_(), config_.clock, config_.log);
    return std::make_unique<FpsReader>(std::move(source), config_.clock, config_.log);
  });
  setWindowTitle("Vantrel");
  // Placed, sized and given its opacity before the native window exists, so it is never mapped
  // at the toolkit's default size first.
  move(main_xy_[0], main_xy_[1]);
  guard("render", [this] { redraw(); });
  setWindowOpacity(stored_alpha());
  style_window(this);
  // With nothing stored, the default comes from the comparison with "timers": show_timers falls
  // back to true, show_buffs and show_fps to false.
  for (const char* key : {"timers", "buffs", "fps"})
    if (settings_->root().value<bool>(std::string("show_") + key, std::string(key) == "timers"))
      guard("open window", [&] { open_mini(key); });
  // Must come before apply_clickthrough(), which turns click-through on only if a lock key is
  // registered.
  guard("hotkeys", [this] { start_hotkeys(); });
  apply_clickthrough();
  if (config_.updates) {
    UpdaterOptions uo = config_.updater;
    if (!uo.log) uo.log = config_.log;
    // The update callback captures the hub instead of this, so it touches no overlay member.
    Hub* owner = &hub_;
    updater_ = std::make_unique<Updater>(
        settings_->root(),
        [owner](const ReleaseInfo& r) {
          owner->note(t("up_new", {{"v", r.version()}}));
        },
        std::move(uo));
    updater_->check_async();
  }
  banner_ = std::make_unique<AlertBanner>(this, config_.clock);
  if (hub_.live()) hub_.set_foreground_check([this] { return game_foreground(); });
  if (config_.timers) {
    timer_.setSingleShot(false);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // The first timeout arrives after FIRST_TICK_MS; from then on the timer runs at TICK_MS.
      timer_.setInterval(TICK_MS);
      tick();
    });
    timer_.start(FIRST_TICK_MS);
  }
  // This hook and the foreground check hold this, so the destructor replaces both with empty
  // functions.
  set_image_clipboard([this](const std::filesystem::path& png) { return copy_image(png); });
  Hub* owner = &hub_;
  set_ui_error_hook([owner](std::exception_ptr e) { owner->crash().report(e, "ui"); });
}

// Takes things down in dependency order: first whatever could call back into the overlay, then the
// windows that use its members, and the background jobs last. Moving a step can leave a callback
// or a child window using a member that is already destroyed.
Overlay::~Overlay() {
  set_ui_error_hook({});
  updater_.reset();
  timer_.stop();
  // The doctor windows are children of this window, but they use members that go before it.
  for (auto& w : tool_windows_) delete w.data();
  hotkeys_.reset();
  perfmon_->stop();
  // Before the overlay's own members go: a side window may still be reading them.
  std::map<std::string, Panel*> panels;
  // The map is emptied before the panels are deleted. If a panel reports its closing meanwhile,
  // the closed callback finds no entry, so it neither alters the map being walked nor schedules a
  // second deletion.
  panels.swap(panels_);
  for (auto& [key, p] : panels) delete p;
  set_image_clipboard({});
  if (hub_.live()) hub_.set_foreground_check({});
  std::vector<CardWorker> workers;
  {
    // The list is taken out under the lock but destroyed after it is released, so the joins do not
    // happen while card_mu_ is held.
    std::lock_guard lock(card_mu_);
    workers.swap(card_workers_);
  }
  workers.clear();  // joins: a card under way ends within the browser's limit
}

// Small windows opened by the constructor stay unshown, since open_mini() shows one only when the
// overlay is visible; they appear here together with it.
int Overlay::run() {
  show();
  for (auto& [key, m] : minis_) m->show();
  return QApplication::exec();
}

// Ends the program in an orderly way, once. The close button, the menu, closeEvent and a finished
// update all lead here, and closed_ makes any repeat return at once. The settings are saved while
// the window is still shown, because save() reads its position.
void Overlay::close_overlay() {
  if (closed_) return;
  closed_ = true;
  // No copy may wait for an event loop that is about to end.
  set_image_clipboard({});
  save();
  hotkeys_.reset();
  timer_.stop();
  perfmon_->stop();
  for (auto& [key, m] : minis_) m->hide();
  for (auto& [key, p] : panels_) p->hide();
  if (banner_) banner_->hide();
  hide();
  QCoreApplication::quit();
}

// Posts the close to the window's event loop instead of running it in place, so the caller may be
// on another thread or deep inside a callback of an object that closing affects.
void Overlay::request_close() {
  QMetaObject::invokeMethod(
      this, [this] { guard("close", [this] { close_overlay(); }); }, Qt::QueuedConnection);
}

void Overlay::closeEvent(QCloseEvent* e) {
  guard("close", [this] { close_overlay(); });
  e->accept();
}

// Escape leaves the detail view and is consumed here; other keys go on to the surface.
void Overlay::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    guard("key", [this] { go_back(); });
    return;
  }
  Surface::keyPressEvent(e);
}

// The opacity the user chose. It differs from live_alpha_, the one in effect at the moment, which
// fade() moves without touching the stored value.
double Overlay::stored_alpha() const {
  return settings_->root().value<double>("alpha", DEFAULT_ALPHA);
}

// Writes the overlay's members and the hub's switches into the settings document, then stores it.
// Code that changes a single key with root().set() calls this afterwards to get that key written
// out too.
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

// One step of the periodic work, on the interface thread. Queued hotkeys run first, so a lock,
// hide or reset pressed since the last tick already shows in this tick's redraw. Slower jobs run
// when ticks_ is a multiple of their period.
void Overlay::tick() {
  guard("tick", [this] {
    run_hotkeys();
    open_next_mark();
    if (std::optional<DeathReport> death = hub_.take_pending_death()) {
      // The death is taken out of the hub, so each one opens a window once. Replacement is on
      // because an open window holds an earlier report; raising it would hide the new one.
      open_panel(
          DeathWindow::KEY,
          [&](PanelHost h) { return Panel::open<DeathWindow>(std::move(h), hub_, *death); }, true);
    }
    show_alert();
    ++ticks_;
    if (ticks_ % PANEL_TICKS == 0)
      for (const char* key : {RunsWindow::KEY, SessionWindow::KEY, PingWindow::KEY})
        if (Panel* p = panel(key)) guard("panel tick", [p] { p->tick(); });
    // Every 10 s, so the countdowns move.
    if (ticks_ % 40 == 0)
      if (Panel* d = panel(DailiesWindow::KEY)) guard("panel tick", [d] { d->tick(); });
    fade();
    // Twenty ticks are half the 40 that make 10 s above, so updates are looked at about every 5 s.
    if (ticks_ % 20 == 0) auto_update();
    if (!hidden_) redraw_all();
    // The quotient is the number of ticks in a second: a TICK_MS of 250 gives 4. TICK_MS must not
    // exceed 1000, or the integer division yields 0 and the remainder is undefined.
    if (ticks_ % (1000 / TICK_MS) == 0)
      if (Panel* p = panel(PerfMonWindow::KEY)) guard("panel tick", [p] { p->tick(); });
  });
}

// Starts a check when one is due, then installs an available release if automatic updating is on
// and installing is possible here. A non-empty state, such as "downloading", means the updater is
// busy or has something to report, and keeps a second install from starting on a later round.
void Overlay::auto_update() {
  if (!updater_ || !hub_.live()) return;
  if (updater_->due(config_.clock->wall())) updater_->check_async();
  const std::optional<ReleaseInfo> a = updater_->available();
  if (!updater_->auto_update() || !a || !updater_->can_install() || !updater_->state().empty())
    return;
  // An install ends the program, so it waits for a pause in the fighting. With the last damage at
  // 1000 and the time now 1040, the pause is 40, and that must reach IDLE_BEFORE_INSTALL.
  if (hub_.now() - meter_.last_damage() < IDLE_BEFORE_INSTALL) return;
  hub_.note(t("up_auto", {{"v", a->version()}}));
  install_update();
}

// Starts the download and returns. The callback's message decides the outcome: text means failure
// and is shown as a note, while an empty one means the installer is waiting and the overlay has to
// close.
void Overlay::install_update() {
  if (!updater_) return;
  hub_.note(t("up_downloading", {{"p", "0"}}));
  Hub* hub = &hub_;
  updater_->install_async([this, hub](const std::string& message) {
    if (!message.empty()) {
      hub->note(t("up_failed", {{"e", message}}));
      return;
    }
    // The installer waits for this process to end before it replaces the program.
    request_close();
  });
}

// Alerts are told apart by number, not by text. If alert 3 is on show and the hub still reports 3,
// nothing is started again; alert 4 with the same words is shown afresh. The banner's own tick
// runs either way.
void Overlay::show_alert() {
  if (!banner_) return;
  // Every new alert shows, also one just like the last.
  if (auto [n, a] = hub_.numbered_alert(); a && n != alerts_shown_) {
    alerts_shown_ = n;
    banner_->show_alert(a->text);
  }
  banner_->tick();
}

// Moves the whole queue out under the lock and runs the actions without it, so a key pressed
// meanwhile can be queued without waiting for an action to finish.
void Overlay::run_hotkeys() {
  std::deque<std::string> actions;
  {
    std::lock_guard lock(queue_mu_);
    actions.swap(hotkey_queue_);
  }
  for (const std::string& a : actions)
    if (auto act = hotkey_action(a)) guard("hotkey " + a, act);
}

// Maps an action name to its work, or to an empty function if the name is unknown. start_hotkeys()
// uses the same answer to choose which keys to register, so a new action needs adding only here to
// have its binding accepted.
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

// Replaces the hotkey listener with one built from the current settings. The old one is destroyed
// first, so two never exist together. When hotkeys are disabled or the hub is not live, hotkeys_
// stays null, which the rest of the code takes as no hotkeys.
void Overlay::start_hotkeys() {
  hotkeys_.reset();
  if (!hub_.live() || !settings_->root().value<bool>("hotkeys_enabled", true)) return;
  // The bindings are copied out of the document inside the read, so nothing refers to it
  // afterwards. A missing entry gives a null value, and merged_bindings() decides what that means.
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
  // The wait matters because callers go straight on to apply_clickthrough(), which asks whether
  // the lock key was registered.
  hotkeys_->wait_ready(HOTKEYS_READY_WAIT);
}

// Click-through depends on the lock key, so it is worked out again after each restart. Turning
// hotkeys off while locked leaves hotkeys_ null, and the windows take the pointer again.
void Overlay::restart_hotkeys() {
  start_hotkeys();
  apply_clickthrough();
}

void Overlay::toggle_hotkeys() {
  settings_->root().set("hotkeys_enabled", !settings_->root().value<bool>("hotkeys_enabled", true));
  save();
  restart_hotkeys();
}

// Just queues the mark under the lock, so it can be called off the interface thread. The dialog is
// opened by a later tick, and true means queued, not written.
bool Overlay::request_mark(int64_t number, double ts) {
  std::lock_guard lock(queue_mu_);
  mark_queue_.emplace_back(number, ts);
  return true;
}

// Opens at most one dialog at a time. Further marks stay queued in order of arrival, and so do
// marks that come while no marker is set.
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
  // The answer goes to the marker that was current when the dialog opened. The last callback
  // clears marker_dialog_, which lets the next tick open the following mark.
  marker_dialog_ = new MarkerDialog(
      std::move(host), mark.first, mark.second,
      [marker](double ts, int64_t n, const MarkAnswer& a) { marker->write(ts, n, a); },
      [this] { marker_dialog_.clear(); });
}

std::optional<FightSnapshot> Overlay::current_snap(std::optional<Metric> metric) const {
  return meter_.view_snapshot(view_, metric.value_or(metric_));
}

// Collects the state of the hub and the overlay into one input, has the drawing function paint it,
// then adopts the size that came back. The drawing function gets all it shows through this input,
// so a new display option has to be filled in here.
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
  in.report_link = true;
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
  if (hub_.party().enabled()) {
    in.party_enabled = true;
    PartyInfo* party = &hub_.party();
    // Looks a player up while drawing. Someone unknown, or known without a cp value, gets no party
    // line. The value is rounded to the nearest whole number, so 1234.5 is shown as 1235.
    in.party = [party](const std::string& name) -> std::optional<PartyLine> {
      std::optional<PartyMemberInfo> p = party->get(name);
      if (!p) return std::nullopt;
      const std::optional<double> cp = p->cp();
      if (!cp) return std::nullopt;
      return PartyLine{static_cast<int64_t>(std::llround(*cp)), p->level(), p->server()};
    };
  }
  RenderResult r = vantrel::render(canvas(), in);
  // When the drawing reports the detail as cleared, detail_ is dropped too. Otherwise the next
  // frame would ask for it again, and fade() would go on treating the window as busy.
  if (r.detail_cleared) detail_.reset();
  resize_canvas(r.width, r.height);
}

// Dispatches a click by the tag of the drawn item under it; an unknown tag does nothing. The event
// may be null, in which case the history menu opens at the cursor.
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
  } else if (t == "btn:report") {
    open_fight_report();
  } else if (t == "btn:metric") {
    metric_ = next_metric(metric_);
    detail_.reset();
    save();
    redraw();
  } else if (t.rfind("row:", 0) == 0) {
    // The number after "row:" is the id of the row to open, so "row:42" sets detail_ to 42. Text
    // that is not a number, or one too large, makes stoll throw and leaves the view as it was.
    try {
      detail_ = std::stoll(t.substr(4));
    } catch (const std::exception&) {
      return;
    }
    redraw();
  } else if (t == "btn:menu") {
    open_settings();
  }
}

// The detail id belongs to the view being left, so it is cleared along with the change.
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

// Gives a small window its stored position, or a default place around the overlay. If s() leaves
// sizes unchanged and the overlay is stored at 100, 200, "fps" goes to 100, 160 above it and
// "buffs" to 100, 530 below. With the overlay at y 20 the fps strip would land at -20, so it is
// held at 0.
QPoint Overlay::mini_position(const std::string& key) const {
  const Json saved = settings_->root().read([&](const Json& doc) {
    auto it = doc.is_object() ? doc.find(key + "_xy") : doc.end();
    return it == doc.end() ? Json() : *it;
  });
  if (saved.is_array() && saved.size() == 2) {
    // Both values must convert to integers; a damaged entry falls through to the default place.
    auto x = json_as<int>(saved[0]), y = json_as<int>(saved[1]);
    if (x && y) return {*x, *y};
  }
  // Beside the overlay's saved position, which is where the overlay itself starts.
  const auto [x, y] = read_overlay_settings(settings_->snapshot()).main_xy;
  if (key == "timers") return {x + s(BASE_W) + 12, y};
  if (key == "fps") return {x, std::max(0, y - s(40))};
  return {x, y + s(330)};
}

// Creates the small window for a key, doing nothing if it is already open or the key is unknown.
// The draw function fetches fresh data at each redraw, so the window keeps no copy of timers,
// buffs or rates. The visible state is not stored here; toggle_mini() does that.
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
    draw = [this](Mini& m, int w) {
      const PerfSnapshot snap = perfmon_->snapshot();
      FpsStripInput in;
      if (snap.fps) in.fps = FrameRate{snap.fps->fps, snap.fps->low1};
      in.cpu = snap.cpu;
      in.gpu = snap.gpu;
      in.error = snap.error;
      in.ping = hub_.lag().status(config_.clock->wall()).ping;
      return draw_fps(m.canvas(), w, in, m.hover());
    };
    // Registers the strip's need for frame data. toggle_mini() withdraws it under the same name,
    // so the two strings must match.
    perfmon_->want("fps", true);
  } else {
    return;
  }
  auto m = std::make_unique<Mini>(host_for(this, config_.log), key, width, std::move(draw), this,
                                  mini_position(key), [this, key] { toggle_mini(key); });
  m->setWindowOpacity(stored_alpha());
  // At startup the overlay is not visible yet and run() shows the window later. If the overlay is
  // hidden, toggle_hidden() does so when it comes back.
  if (isVisible()) m->show();
  minis_.emplace(key, std::move(m));
}

// Closes the small window if it is open, otherwise opens it, and stores the result. A new window
// also needs the current click-through state, since that is set on each window separately.
void Overlay::toggle_mini(const std::string& key) {
  if (auto it = minis_.find(key); it != minis_.end()) {
    // The close glyph's own click is still on the stack: the window goes once it returns.
    it->second->hide();
    // Ownership passes from the unique_ptr to Qt's deferred deletion. Erasing the entry without
    // release() would destroy the window at once.
    it->second.release()->deleteLater();
    minis_.erase(it);
    if (key == "fps") perfmon_->want("fps", false);
  } else {
    open_mini(key);
    apply_clickthrough();
  }
  // Stores whether the window is really open, not what was asked for, so a key that open_mini()
  // rejects is saved as false.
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

// Sets the user's chosen opacity: shown at once and stored, so it also becomes the level that
// fade() returns to.
void Overlay::set_alpha(double a) {
  set_live_alpha(a);
  settings_->root().set("alpha", a);
  save();
  apply_clickthrough();
}

// Changes what is on screen without storing it. fade() calls this on many ticks, and the user's
// own setting must survive that.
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

// Hides or brings back the overlay and its small windows together. The timer keeps running
// meanwhile, so the hide hotkey still works. Ticks skip redrawing while hidden, which is why
// everything is redrawn on return.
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

// Click-through needs the lock, the setting and a registered lock hotkey together. Without the
// last one, a window that ignores the pointer could not be unlocked by clicking it.
bool Overlay::clickthrough_active() const {
  return locked_ && settings_->root().value<bool>("clickthrough", true) && hotkeys_ &&
         hotkeys_->key_of("lock").has_value();
}

void Overlay::apply_clickthrough() {
  const bool on = clickthrough_active();
  set_clickthrough(this, on);
  for (auto& [key, m] : minis_) set_clickthrough(m.get(), on);
}

// Compares the cursor with the window frames instead of relying on hover events, because a
// click-through window does not receive any. QRect::right() is left + width - 1, so the added 1
// takes in the outer edge: a frame at 100 with width 50 counts up to 150.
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

// Tells the hub whether the game is in front. It answers false in one case: game processes were
// found, the foreground process is known, and it is not one of them.
bool Overlay::game_foreground() {
  // Any doubt answers yes: the under-attack alert is for a game clearly in the background.
  try {
    const double now = config_.clock->wall();
    std::set<int> pids;
    {
      std::lock_guard lock(fg_mu_);
      // The process search is repeated only once the list is older than GAME_PIDS_MAX_AGE. The
      // time is stored after the search succeeds, so a search that throws is tried again at the
      // next call. The lock covers the shared list, and the check goes on with a copy.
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

// Moves the opacity one step per tick towards its target. The target is the stored value while
// there is a recent fight, the pointer is over a window, or another view or a detail is open;
// otherwise it is the faded level.
void Overlay::fade() {
  if (!settings_->root().value<bool>("auto_fade", false)) return;
  const double normal = stored_alpha();
  bool recent = false;
  // The quiet time counts from the end of the fight. With start 1000, duration 60 and the time now
  // 1070, it is 10, and the fight is recent while that stays below FADE_AFTER.
  if (auto live = meter_.snapshot(nullptr, Metric::DPS))
    recent = live->active || hub_.now() - (live->start + live->duration) < FADE_AFTER;
  bool busy = recent || pointer_inside() || view_.kind != ViewKind::LIVE || detail_.has_value();
  // The minimum keeps idling from brightening a window whose user chose an opacity below
  // FADE_ALPHA.
  const double target = busy ? normal : std::min(normal, FADE_ALPHA);
  const double cur = live_alpha_.value_or(normal);
  // Within 0.02 the step ends on the exact target: from 0.41 towards 0.40 it sets 0.40. Once
  // equal, further ticks leave the window alone.
  if (std::abs(cur - target) < 0.02) {
    if (cur != target) set_live_alpha(target);
    return;
  }
  // The min and max stop a step from overshooting, so the opacity does not swing around its
  // target.
  double next =
      target > cur ? std::min(target, cur + FADE_STEP_UP) : std::max(target, cur - FADE_STEP_DOWN);
  set_live_alpha(next);
}

// Gathers the state and the callbacks for the right-click menu. The hotkey, site and update parts
// are filled in only when they apply and otherwise keep their defaults. The finished entries pass
// through guard_entries().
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
  if (const std::string page = service_url(SERVICE_PRODUCT_PAGE); !page.empty())
    in.open_site = [page] { open_with_default(page); };
  if (updater_) {
    if (std::optional<ReleaseInfo> a = updater_->available()) {
      UpdateEntry u;
      u.version = a->version();
      u.downloading = updater_->state() == "downloading";
      u.progress = updater_->progress();
      u.can_install = updater_->can_install();
      u.install = [this] { install_update(); };
      // The release's own page is preferred and its download address is the fallback. The string
      // is copied into the callback because the release object ends with this block.
      const std::string page = a->page().empty() ? a->url() : a->page();
      u.open_page = [page] { open_with_default(page); };
      in.update = std::move(u);
    }
  }
  in.panels = panel_openers();
  in.open_settings = [this] { open_settings(); };
  in.open_doctor = [this] { open_doctor(); };
  in.open_perf = [this] { open_perf(); };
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

// Wraps each action in guard() under a name made from its label, so an entry labelled "Reset" runs
// as "menu Reset". Submenus are handled by recursion, and an entry without an action stays without
// one.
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
    // The 5 skips "buff:". The whole rest must be a number: "buff:123" toggles 123, while
    // "buff:12x" stops early and is ignored. Either way no menu opens.
    const auto [p, ec] = std::from_chars(tag->data() + 5, tag->data() + tag->size(), id);
    if (ec == std::errc() && p == tag->data() + tag->size()) toggle_watched(id);
    return;
  }
  popup_menu(context_menu_entries(tag, at), this, at);
}

void Overlay::open_history_menu(QPoint at) { popup_menu(history_menu_entries(), this, at); }

// Makes a fresh host for each panel. The scale and the overlay's geometry are values taken at this
// moment, while save, closed and background call back into the overlay.
PanelHost Overlay::panel_host() {
  PanelHost h;
  h.scale = scale_;
  h.owner = this;
  h.overlay = frameGeometry();
  h.settings = settings_->root();
  h.save = [this] { save(); };
  h.closed = [this](const std::string& key) {
    auto it = panels_.find(key);
    if (it == panels_.end()) return;
    Panel* p = it->second;
    // The entry goes before the panel does, so panel() cannot return a window that is waiting to
    // be deleted and the next opening builds a new one.
    panels_.erase(it);
    // Its own click may still be on the stack.
    p->deleteLater();
  };
  h.background = [this](std::string name, std::function<void()> work) {
    run_worker(std::move(name), std::move(work));
  };
  h.workers = &panel_workers_;
  h.log = config_.log;
  return h;
}

Panel* Overlay::panel(const std::string& key) const {
  auto it = panels_.find(key);
  return it == panels_.end() ? nullptr : it->second;
}

// Keeps one panel per key. An open one is brought forward, unless replace is set; then it is
// discarded and make builds another. Returns the panel shown, or null if make gave none. The maker
// runs before this returns, so it may capture the caller's locals by reference.
Panel* Overlay::open_panel(const std::string& key, const PanelMaker& make, bool replace) {
  if (Panel* open = panel(key)) {
    if (!replace) {
      open->show();
      open->raise();
      open->activateWindow();
      return open;
    }
    // Erased before hiding, so if hiding makes the old panel report itself closed, the callback
    // finds nothing to delete a second time.
    panels_.erase(key);
    open->hide();
    open->deleteLater();
  }
  Panel* p = make(panel_host());
  if (!p) return nullptr;
  panels_[key] = p;
  p->show();
  p->raise();
  return p;
}

void Overlay::open_settings(const std::string& section) {
  Panel* p = open_panel(SettingsWindow::KEY, [&](PanelHost h) {
    auto bridge = std::make_unique<SettingsBridge>(*this);
    const SettingsFeatures features = bridge->features();
    return Panel::open<SettingsWindow>(std::move(h), hub_, *settings_, std::move(bridge), features,
                                       section);
  });
  // The maker does not run when the window is already open, so the section is selected here for
  // both cases. The cast also covers a null result.
  if (auto* w = dynamic_cast<SettingsWindow*>(p)) {
    w->go(section);
    w->activateWindow();
    w->setFocus(Qt::ActiveWindowFocusReason);
  }
}

namespace {

// The opener of a side window built from the hub alone.
template <class W>
std::function<void()> hub_panel(Overlay& overlay, Hub& hub) {
  // Both references are kept in the returned function, so it must not be called after the overlay
  // or the hub is gone.
  return [&overlay, &hub] {
    overlay.open_panel(W::KEY, [&hub](PanelHost h) { return Panel::open<W>(std::move(h), hub); });
  };
}

}  // namespace

// Maps each panel's key to a function that opens it, as used by the context menu. Panels that need
// just the hub share hub_panel(); the others spell out their extra arguments.
std::map<std::string, std::function<void()>, std::less<>> Overlay::panel_openers() {
  std::map<std::string, std::function<void()>, std::less<>> m;
  m[DiscordWindow::KEY] = [this] {
    open_panel(DiscordWindow::KEY,
               [&](PanelHost h) { return Panel::open<DiscordWindow>(std::move(h), hub_); });
  };
  m[FeedbackWindow::KEY] = [this] {
    open_panel(FeedbackWindow::KEY, [&](PanelHost h) {
      // Only the live modes write the program's log beside the data.
      std::optional<std::filesystem::path> log;
      if (hub_.live()) log = hub_.root() / LOG_FILE;
      FeedbackSender send = [&crash = hub_.crash()](
                                const std::string& note,
                                const std::optional<std::filesystem::path>& at) {
        const FeedbackResult r = crash.feedback(note, at.value_or(std::filesystem::path()));
        return FeedbackSent{r.ok, r.text};
      };
      return Panel::open<FeedbackWindow>(std::move(h), std::move(send), std::move(log));
    });
  };
  m[FightReportWindow::KEY] = [this] { open_fight_report(); };
  m[DeathWindow::KEY] = [this] {
    open_panel(
        DeathWindow::KEY,
        [&](PanelHost h) { return Panel::open<DeathWindow>(std::move(h), hub_, std::nullopt); },
        true);
  };
  m[ProgressWindow::KEY] = hub_panel<ProgressWindow>(*this, hub_);
  m[RunsWindow::KEY] = hub_panel<RunsWindow>(*this, hub_);
  m[SessionWindow::KEY] = hub_panel<SessionWindow>(*this, hub_);
  m[StatCalcWindow::KEY] = hub_panel<StatCalcWindow>(*this, hub_);
  m[PingWindow::KEY] = hub_panel<PingWindow>(*this, hub_);
  m[MechanicsWindow::KEY] = [this] {
    open_panel(MechanicsWindow::KEY, [&](PanelHost h) {
      return Panel::open<MechanicsWindow>(std::move(h), hub_.mechanics(),
                                          [this](std::string text) { hub_.say(text); });
    });
  };
  m[DailiesWindow::KEY] = [this] {
    open_panel(DailiesWindow::KEY, [&](PanelHost h) {
      return Panel::open<DailiesWindow>(std::move(h), hub_.dailies(), config_.clock);
    });
  };
  m[NotifyWindow::KEY] = [this] {
    open_panel(NotifyWindow::KEY, [&](PanelHost h) {
      return Panel::open<NotifyWindow>(std::move(h), *settings_, hub_.notifier(), hub_.clips());
    });
  };
  m[PerfMonWindow::KEY] = [this] {
    open_panel(PerfMonWindow::KEY, [&](PanelHost h) {
      // Created at the first opening and then shared, so a reopened window works on the same
      // object. Its backup file sits beside the settings file.
      if (!tweaks_)
        tweaks_ = std::make_shared<Tweaks>(config_.settings_path.parent_path() /
                                           std::string(TWEAK_BACKUP_FILE));
      return Panel::open<PerfMonWindow>(
          std::move(h), *perfmon_, tweaks_,
          [this] { return hub_.lag().status(config_.clock->wall()).ping; }, [this] { open_perf(); },
          mangohud_folder_());
    });
  };
  return m;
}

// Runs work on its own thread and keeps the thread for joining. The work is not given the stop
// token, so it cannot be interrupted, and the overlay's destructor waits for it to end.
void Overlay::run_worker(std::string name, std::function<void()> work) {
  std::lock_guard lock(card_mu_);
  // Finished workers are joined here, so the list stays as long as the work under way.
  std::erase_if(card_workers_, [](const CardWorker& w) { return w.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::jthread thread =
      start_thread(std::move(name), config_.log, [done, work = std::move(work)](std::stop_token) {
        // The flag is set by a destructor, so it is raised even when the work ends with an
        // exception. Without it the entry would stay in the list until the overlay closes.
        struct Mark {
          std::atomic<bool>& done;
          ~Mark() { done = true; }
        } mark{*done};
        work();
      });
  card_workers_.push_back({std::move(done), std::move(thread)});
}

// Makes a picture of the viewed fight on a worker thread. The snapshot is taken here and copied
// into the job, so a later reset or change of view does not affect it. It uses DPS whatever metric
// is on screen.
void Overlay::make_card() {
  std::optional<FightSnapshot> snap = current_snap(Metric::DPS);
  if (!snap || snap->rows.empty()) {
    hub_.note(t("n_card_none"));
    return;
  }
  hub_.note(t("n_card_wait"));
  run_worker("kart", [this, snap] {
    cards::Made m = hub_.make_card(snap);
    // A failed copy to the clipboard is reported separately from a failed card, because in that
    // case the picture itself was still saved.
    if (!m.ok())
      hub_.note(t("n_card_fail", {{"e", m.error}}));
    else if (!m.clipboard_error.empty())
      hub_.note(t("n_card_saved", {{"e", m.clipboard_error}}));
    else
      hub_.note(t("n_card_ok"));
  });
}

// Exports the past fight in view, or the live fight if the view shows none, which includes the
// area views. With neither there is just a note.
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
  // The folder is created first, so it can be opened before any card has been saved. A failure is
  // left in ec instead of being thrown.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  open_with_default(dir.string());
}

// Puts a picture on the clipboard from any thread. Qt allows clipboard access on the interface
// thread only, so a worker posts the copy there and waits for the result.
ClipboardResult Overlay::copy_image(const std::filesystem::path& png) {
  auto copy = [png] {
    QImage img(QString::fromStdString(png.string()));
    if (img.isNull()) return ClipboardResult{false, "resim okunamadı"};
    QGuiApplication::clipboard()->setImage(img);
    return ClipboardResult{true, {}};
  };
  // On the interface thread the copy has to run directly: waiting there for a queued call would
  // block the very loop that should run it.
  if (QThread::currentThread() == thread()) return copy();
  // The promise is shared with the queued call, so a copy that runs after the wait was given up
  // still has a valid place for its result.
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

namespace vantrel {

// An empty or missing setting means the default folder.
std::filesystem::path Overlay::mangohud_folder_() const {
  const std::string dir = settings_->root().value<std::string>("mangohud_folder", "");
  return dir.empty() ? mangohud_default_folder() : std::filesystem::path(dir);
}

// Places tool windows 12 pixels right of the overlay: at x 100 with width 300 they start at 412.
QPoint Overlay::tool_position_() const { return {x() + width() + 12, y()}; }

// The fight in view, or the live one when the view shows none.
void Overlay::open_fight_report() {
  std::shared_ptr<const Fight> fight = view_.kind == ViewKind::FIGHT ? view_.fight : nullptr;
  // Replacement is on because an open report is tied to the fight it was built with.
  open_panel(
      FightReportWindow::KEY,
      [&](PanelHost h) {
        return Panel::open<FightReportWindow>(std::move(h), hub_, fight, config_.protector);
      },
      true);
}

// Keeps one doctor window. Its closing callback clears doctor_, so the next call builds a new one,
// while tool_windows_ goes on tracking the old window until it is really deleted.
void Overlay::open_doctor() {
  if (doctor_) {
    doctor_->raise();
    return;
  }
  NetContext net;
  net.server_ip = config_.server_ip;
  net.local_ip = config_.local_ip;
  net.game_ping = [this] { return hub_.lag().status(config_.clock->wall()).ping; };
  if (config_.server_ip)
    net.other_rate = [this] { return std::optional<double>(hub_.other_rate()); };
  doctor_ = new DoctorWindow(
      this, scale_, config_.log, [this] { doctor_ = nullptr; }, *settings_, [this] { save(); },
      std::move(net), config_.net_tools ? config_.net_tools : system_net_tools());
  // Entries whose window has been deleted have turned null and are dropped, so the list does not
  // grow with each reopening.
  std::erase_if(tool_windows_, [](const QPointer<ToolWindow>& w) { return w.isNull(); });
  tool_windows_.push_back(doctor_.data());
  doctor_->move(tool_position_());
  doctor_->build();
  doctor_->show();
  doctor_->load();
}

// Follows the same single-window pattern as open_doctor(), with a host whose callbacks are adapted
// for use from a worker.
void Overlay::open_perf() {
  if (perf_) {
    perf_->raise();
    return;
  }
  PerfHost host = system_perf_host();
  // Read here: the screen belongs to the interface thread, the checks run on a worker.
  std::optional<double> hz;
  if (QScreen* sc = screen()) hz = sc->refreshRate();
  host.refresh_rate = [hz] { return hz; };
  // The game's compatibility prefix, kept for when the game is not running.
  host.load_prefix = [this]() -> std::optional<std::filesystem::path> {
    const std::string p = settings_->root().value<std::string>("game_prefix", "");
    if (p.empty()) return std::nullopt;
    return std::filesystem::path(p);
  };
  // The settings change is posted to the interface thread because save() reads window members. The
  // path is copied, since the caller's reference may be gone by the time the call runs.
  host.save_prefix = [this](const std::filesystem::path& p) {
    QMetaObject::invokeMethod(
        this,
        [this, p] {
          settings_->root().set("game_prefix", p.string());
          save();
        },
        Qt::QueuedConnection);
  };
  perf_ = new PerfWindow(
      this, scale_, config_.log, [this] { perf_ = nullptr; },
      config_.settings_path.parent_path() / "yedekler", std::move(host));
  std::erase_if(tool_windows_, [](const QPointer<ToolWindow>& w) { return w.isNull(); });
  tool_windows_.push_back(perf_.data());
  perf_->move(tool_position_());
  perf_->build();
  perf_->show();
  perf_->load();
}

}  // namespace vantrel
