/*
 * Shows two tool windows whose content is thrown away and refilled from member fields by build(),
 * so changing a field has no visible effect until build() runs. A slow action sets a busy flag,
 * and work() runs it on a thread that writes only into shared holders. The follow-up callback,
 * queued through later(), then copies the holders into the fields on the interface thread, which
 * is why those fields need no lock. PerfWindow adds a step: its actions end in load(), which reads
 * the checks again before rebuilding.
 */
#include "ui/tool_windows.hpp"

#include <fmt/format.h>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "platform/thread.hpp"
#include "ui/guard.hpp"
#include "ui/kit.hpp"
#include "ui/native.hpp"

namespace vantrel {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Built from pointer and length, because a string_view need not end in a null character.
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// The locale-independent upper case of the headings (a Turkish i becomes I).
std::string upper(std::string s) {
  // Only the bytes a to z change. The bytes of a multi-byte UTF-8 letter all lie above that range,
  // so such letters stay whole but keep their case: "für" becomes "FüR".
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

class Clickable : public QLabel {
 public:
  Clickable(const QString& text, std::function<void()> f) : QLabel(text), f_(std::move(f)) {
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && f_) {
      auto f = f_;  // the click may rebuild the body this label belongs to
      // Accepting the press keeps it from travelling up to ToolWindow::mousePressEvent(), which
      // would record it as the start of a drag.
      e->accept();
      f();
      return;
    }
    QLabel::mousePressEvent(e);
  }

 private:
  std::function<void()> f_;
};

// Any level not listed, "na" included, gets the dim colour; PerfWindow::fill() picks its fainter
// one for "na" before calling this.
std::string level_color(const std::string& level) {
  if (level == "ok") return std::string(GOOD);
  if (level == "warn") return std::string(ACCENT);
  if (level == "bad") return std::string(BAD);
  return std::string(DIM);
}

}  // namespace

// ---- ToolWindow

ToolWindow::ToolWindow(QWidget* owner, double scale, LogFn log, std::function<void()> closed)
    : QWidget(owner, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::Tool),
      sc_(scale),
      pad_(int(14 * scale)),
      log_(std::move(log)),
      closed_(std::move(closed)) {
  // Worker threads hold a bare pointer to the window, so a Qt close must not delete it;
  // close_window() decides when it goes.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(q(SURFACE)));
  setPalette(pal);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // The window takes exactly the size its layout asks for, so it follows the body after each
  // build() and the user cannot resize it.
  outer->setSizeConstraint(QLayout::SetFixedSize);
  style_window(this);
}

// Moves the worker list out under the lock and joins outside it. All threads are asked to stop
// before the first join, so they can wind down side by side. The jobs started in this file ignore
// the stop token, so a join lasts until the running job returns.
ToolWindow::~ToolWindow() {
  gone_ = true;
  std::vector<Worker> ws;
  {
    std::lock_guard lock(workers_mu_);
    ws = std::move(workers_);
  }
  for (auto& w : ws) w.thread.request_stop();
  // The jthreads join as `ws` goes.
}

// Under the default rounding mode nearbyint takes halves to the even number: at scale 1.5, size 9
// gives 13.5 and then 14, while size 7 gives 10.5 and then 10. At scale 0.8, size 8 gives 6, which
// is raised to 7.
int ToolWindow::fs(double size) const { return std::max(7, int(std::nearbyint(size * sc_))); }

// An empty family means F_TEXT, and a wrap of 0 leaves the label on one line. A positive wrap is
// used as a pixel width as it stands, so callers scale it themselves. The label has no parent yet;
// Qt gives it one when its layout is attached to a widget.
QLabel* ToolWindow::text(const std::string& s, std::string_view color, double size,
                         std::string_view family, int wrap) {
  auto* l = new QLabel(q(s));
  QFont f = qt_font({std::string(family.empty() ? F_TEXT : family), fs(size), {}});
  l->setFont(f);
  l->setStyleSheet(QString("color: %1; background: transparent;").arg(q(color)));
  if (wrap > 0) {
    l->setWordWrap(true);
    l->setFixedWidth(wrap);
  }
  return l;
}

// The padding is scaled here and cut to whole pixels, vertical value first as style sheets expect:
// the default px 10 and py 3 at scale 1.5 become "4px 15px".
QLabel* ToolWindow::button(const std::string& s, std::string_view bg, std::string_view fg,
                           std::function<void()> click, double size, int px, int py) {
  auto* l = new Clickable(q(s), std::move(click));
  l->setFont(qt_font({std::string(F_SEMI), fs(size), {}}));
  l->setStyleSheet(QString("color: %1; background: %2; padding: %3px %4px; border-radius: 4px;")
                       .arg(q(fg), q(bg))
                       .arg(int(py * sc_))
                       .arg(int(px * sc_)));
  l->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return l;
}

void ToolWindow::head(QVBoxLayout* body, const std::string& title) {
  auto* row = new QHBoxLayout;
  row->addWidget(text(title, FG, 11, F_SEMI));
  row->addStretch(1);
  auto* close = button(
      "✕", SURFACE, FAINT, [this] { close_window(); }, 8, 0, 0);
  close->setObjectName("close");
  row->addWidget(close);
  body->addLayout(row);
  body->addSpacing(2);
}

void ToolWindow::build() {
  // build() is often reached from a click on a label inside the old body, whose handler is still
  // on the stack, so the body is deleted later from the event loop. Hiding it at once takes it out
  // of the layout's size calculation, so the old and new bodies do not add up.
  if (body_) {
    body_->hide();
    body_->deleteLater();
  }
  body_ = new QWidget(this);
  auto* v = new QVBoxLayout(body_);
  v->setContentsMargins(pad_, pad_, pad_, pad_);
  v->setSpacing(0);
  fill(v);
  layout()->addWidget(body_);
  adjustSize();
}

void ToolWindow::close_window() {
  // The exchange lets only the first call through, so closed_ cannot run twice. From here on
  // later() also drops callbacks that are still queued.
  if (gone_.exchange(true)) return;
  hide();
  if (closed_) closed_();
  // The window goes once its workers are done; until then it only waits, hidden.
  auto* timer = new QTimer(this);
  // Polls every 200 ms instead of joining, which would block the interface thread while a job
  // runs. The timer is a child of the window and goes with it.
  QObject::connect(timer, &QTimer::timeout, this, [this] {
    if (!busy_workers()) deleteLater();
  });
  timer->start(200);
}

bool ToolWindow::busy_workers() const {
  std::lock_guard lock(workers_mu_);
  for (const auto& w : workers_)
    if (!w.done->load()) return true;
  return false;
}

// May be called from any thread while the window exists: the queued call is delivered on the
// window's own thread. gone_ is tested on delivery, not when queuing, so a window closed in
// between skips the callback. Qt discards calls still pending when the window is destroyed.
void ToolWindow::later(std::function<void()> f) {
  QMetaObject::invokeMethod(
      this,
      [this, f = std::move(f)] {
        if (!gone_) guarded(log_, "tool-window", f);
      },
      Qt::QueuedConnection);
}

// Starts `f` on its own thread and queues `then` if `f` returns normally; when `f` throws, `then`
// does not run. The thread uses `this` freely because the destructor joins it. `f` should touch
// only what it captured, and leave window fields and widgets to `then`.
void ToolWindow::work(const std::string& name, std::function<void(std::stop_token)> f,
                      std::function<void()> then) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(workers_mu_);
  // Finished workers are joined (at once) and dropped.
  std::erase_if(workers_, [](Worker& w) { return w.done->load(); });
  workers_.push_back({done, start_thread(name, log_,
                                         [this, f = std::move(f), then = std::move(then),
                                          done](std::stop_token stop) {
                                           try {
                                             f(stop);
                                           } catch (...) {
                                             // Set on failure as well, or busy_workers() would
                                             // stay true and a closed window would never be
                                             // deleted.
                                             done->store(true);
                                             throw;
                                           }
                                           // The callback is queued before the flag is set. The
                                           // other way round, the timer in close_window() could
                                           // find no busy worker and schedule the window's
                                           // deletion while this thread was still about to use it.
                                           if (then) later(then);
                                           done->store(true);
                                         })});
}

void ToolWindow::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    close_window();
    return;
  }
  QWidget::keyPressEvent(e);
}

void ToolWindow::mousePressEvent(QMouseEvent* e) {
  // Stores the pointer's offset from the window's corner. With the window at (100, 100) and a
  // press at (130, 110) the offset is (30, 10), so moving the pointer to (200, 150) puts the
  // window at (170, 140).
  if (e->button() == Qt::LeftButton)
    drag_ = e->globalPosition().toPoint() - frameGeometry().topLeft();
}

void ToolWindow::mouseMoveEvent(QMouseEvent* e) {
  if (drag_ && (e->buttons() & Qt::LeftButton)) move(e->globalPosition().toPoint() - *drag_);
}

// ---- DoctorWindow

DoctorWindow::DoctorWindow(QWidget* owner, double scale, LogFn log, std::function<void()> closed,
                           Settings& settings, std::function<void()> save, NetContext net,
                           std::shared_ptr<NetTools> tools)
    : ToolWindow(owner, scale, std::move(log), std::move(closed)),
      settings_(settings),
      save_(std::move(save)),
      net_(std::move(net)),
      tools_(std::move(tools)) {}

void DoctorWindow::load() {
  // The address is read on the interface thread and the worker gets a copy. Without one, or when
  // the state has no "quickack" entry, tcp stays empty, meaning unknown and not off.
  auto server = net_.server_ip ? net_.server_ip() : std::nullopt;
  auto tcp = std::make_shared<std::optional<bool>>();
  auto qos = std::make_shared<std::optional<bool>>();
  work(
      "doktor",
      [tools = tools_, server, tcp, qos](std::stop_token) {
        if (server) {
          Json st = tcp_tweak_state(*tools, *server);
          if (st.contains("quickack")) *tcp = st["quickack"] == 1;
        }
        *qos = tools->qos_state();
      },
      [this, tcp, qos] {
        tcp_on_ = *tcp;
        qos_on_ = *qos;
        build();
      });
}

void DoctorWindow::run() {
  auto server = net_.server_ip ? net_.server_ip() : std::nullopt;
  if (!server) {
    msg_ = t("nd_no_game");
    build();
    return;
  }
  // One diagnosis at a time: a second click while the worker runs is ignored. The build() below
  // shows the running text before the work starts.
  if (running_) return;
  running_ = true;
  results_.reset();
  msg_.clear();
  build();
  const std::string local = net_.local_ip ? net_.local_ip().value_or("") : "";
  auto out = std::make_shared<std::vector<Finding>>();
  // Unlike server_ip and local_ip, which are called here, this function is called on the worker
  // thread, so whatever is plugged in must allow that.
  auto ping = net_.game_ping;
  work(
      "doktor",
      [tools = tools_, server, local, out, ping](std::stop_token) {
        *out = diagnose(*tools, local, *server, ping ? ping() : std::nullopt);
      },
      [this, out] {
        results_ = *out;
        running_ = false;
        build();
      });
}

// Flips the setting on a worker and then reads the state back, so the row shows what is really in
// force even when the change failed. It shares acting_ with toggle_qos(), so the two changes
// cannot overlap.
void DoctorWindow::toggle_tcp() {
  auto server = net_.server_ip ? net_.server_ip() : std::nullopt;
  if (!server) {
    msg_ = t("nd_no_game");
    build();
    return;
  }
  if (acting_) return;
  acting_ = true;
  // The change may wait for the user's answer to the elevation helper: off the interface thread.
  const bool on = tcp_on_.value_or(false);
  // The entry is copied inside read(), so the worker has its own value and does not touch the
  // settings. It is a null Json when the document is no object or has no such key.
  const Json backup = settings_.root().read([](const Json& doc) {
    auto it = doc.is_object() ? doc.find("tcp_backup") : doc.end();
    return it == doc.end() ? Json() : *it;
  });
  auto res = std::make_shared<TweakResult>();
  auto after = std::make_shared<std::optional<bool>>();
  work(
      "doktor",
      [tools = tools_, server, on, backup, res, after](std::stop_token) {
        *res = set_tcp_tweak(*tools, *server, !on, backup);
        Json st = tcp_tweak_state(*tools, *server);
        if (st.contains("quickack")) *after = st["quickack"] == 1;
      },
      [this, on, res, after] {
        acting_ = false;
        if (res->ok) {
          // Only switching on stores the earlier state; a later toggle hands it to set_tcp_tweak()
          // as the backup. Switching off leaves the entry as it is.
          if (!on) settings_.root().set("tcp_backup", res->before);
          if (save_) save_();
          msg_ = t("nd_changed");
        } else {
          msg_ = res->message;
        }
        tcp_on_ = *after;
        build();
      });
}

void DoctorWindow::toggle_qos() {
  if (acting_) return;
  acting_ = true;
  const bool on = qos_on_.value_or(false);
  // The server is optional here, unlike in toggle_tcp(): without one, set_qos() gets an empty
  // list.
  auto server = net_.server_ip ? net_.server_ip() : std::nullopt;
  auto res = std::make_shared<QosResult>();
  work(
      "doktor",
      [tools = tools_, on, server, res](std::stop_token) {
        std::vector<std::string> servers;
        if (server) servers.push_back(*server);
        *res = set_qos(*tools, !on, servers);
      },
      [this, res] {
        acting_ = false;
        qos_on_ = res->state;
        msg_ = res->ok ? t("nd_changed") : res->message;
        build();
      });
}

// Draws purely from the fields and starts no work itself. The result box has three states, tested
// in this order: running, finished with findings, and not yet run, which shows a dash.
void DoctorWindow::fill(QVBoxLayout* body) {
  const int wrap = int(330 * sc_);
  head(body, t("nd_title"));
  body->addWidget(text(t("nd_intro"), DIM, 8, {}, wrap));

  auto* box = new QWidget;
  box->setObjectName("results");
  box->setStyleSheet(QString("#results { background: %1; }").arg(q(BG)));
  auto* bl = new QVBoxLayout(box);
  bl->setContentsMargins(int(10 * sc_), int(8 * sc_), int(10 * sc_), int(8 * sc_));
  bl->setSpacing(2);
  if (running_) {
    bl->addWidget(text(t("nd_running"), ACCENT, 9));
  } else if (results_) {
    for (const Finding& f : *results_) {
      auto* row = new QHBoxLayout;
      auto* dot = text("●", level_color(f.level), 8);
      dot->setAlignment(Qt::AlignTop);
      row->addWidget(dot, 0, Qt::AlignTop);
      row->addSpacing(6);
      row->addWidget(text(t_with(f.key, f.args), FG, 9, {}, wrap), 1);
      bl->addLayout(row);
    }
  } else {
    bl->addWidget(text("—", FAINT, 9));
  }
  if (net_.other_rate) {
    // The rate is in bytes per second and shown in millions: 2,340,000 appears as 2.3. An empty
    // rate leaves the line out.
    if (auto rate = net_.other_rate()) {
      bl->addSpacing(6);
      bl->addWidget(text(t("nd_bw_now", {{"v", fmt::format("{:.1f}", *rate / 1e6)}}), DIM, 8));
    }
  }
  body->addSpacing(10);
  body->addWidget(box);
  body->addSpacing(6);

  auto* run_row = new QHBoxLayout;
  run_row->addWidget(button(
      t("nd_run"), ACCENT, BG, [this] { run(); }, 9, 12, 5));
  run_row->addStretch(1);
  body->addLayout(run_row);

  body->addSpacing(14);
  body->addWidget(text(upper(t("nd_settings")), FAINT, 7, F_NUM));
  body->addSpacing(4);
  // Adds one row with a title, a description and a button that names the current state; clicking
  // it asks for the opposite. An unknown state is drawn like off.
  auto setting = [&](const char* title, const char* desc, std::optional<bool> state,
                     std::function<void()> toggle) {
    auto* row = new QWidget;
    row->setObjectName("setting");
    row->setStyleSheet(QString("#setting { background: %1; }").arg(q(RAISED)));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(int(10 * sc_), int(6 * sc_), int(10 * sc_), int(6 * sc_));
    auto* col = new QVBoxLayout;
    col->addWidget(text(t(title), FG, 9, F_SEMI));
    col->addWidget(text(t(desc), DIM, 7, {}, int(250 * sc_)));
    h->addLayout(col, 1);
    const bool on = state.value_or(false);
    h->addWidget(
        button(t(on ? "nd_on" : "nd_off"), on ? GOOD : LINE, on ? BG : DIM, std::move(toggle)), 0,
        Qt::AlignVCenter);
    body->addWidget(row);
    body->addSpacing(3);
  };
  setting("nd_tcp", "nd_tcp_desc", tcp_on_, [this] { toggle_tcp(); });
  setting("nd_qos", "nd_qos_desc", qos_on_, [this] { toggle_qos(); });
  if (!msg_.empty()) {
    body->addSpacing(6);
    body->addWidget(text(msg_, ACCENT, 8, {}, wrap));
  }
}

// ---- PerfWindow

PerfWindow::PerfWindow(QWidget* owner, double scale, LogFn log, std::function<void()> closed,
                       std::filesystem::path backup_dir, PerfHost host)
    : ToolWindow(owner, scale, std::move(log), std::move(closed)),
      doctor_(std::make_shared<PerfDoctor>(std::move(backup_dir), std::move(host))) {}

// Reads the checks and whether the game runs, then rebuilds. It also clears acting_, so act() and
// apply_all() stay blocked until the list reflects their change.
void PerfWindow::load() {
  auto items = std::make_shared<std::vector<CheckItem>>();
  auto running = std::make_shared<bool>(false);
  work(
      "perfdoktor",
      [doc = doctor_, items, running](std::stop_token) {
        *items = doc->checks();
        *running = doc->game_running();
      },
      [this, items, running] {
        items_ = *items;
        game_running_ = *running;
        acting_ = false;
        build();
      });
}

// Any `what` other than "apply" or "revert" restores the ini backup, and `id` is then unused.
void PerfWindow::act(const std::string& what, const std::string& id) {
  if (acting_) return;
  acting_ = true;
  auto ans = std::make_shared<PerfAnswer>();
  work(
      "perfdoktor",
      [doc = doctor_, what, id, ans](std::stop_token) {
        *ans = what == "apply"    ? doc->apply(id)
               : what == "revert" ? doc->revert(id)
                                  : doc->restore_ini_backup();
      },
      [this, ans] {
        // An error text wins over a key, and an answer with neither clears the message. It becomes
        // visible when load() rebuilds the window.
        msg_ = !ans->error.empty() ? ans->error : ans->key.empty() ? "" : t(ans->key);
        load();
      });
}

void PerfWindow::apply_all() {
  if (acting_) return;
  acting_ = true;
  std::vector<std::string> ids;
  // The ids are gathered before the worker starts, so the thread never reads items_. The item
  // "heavy" is left out and can only be applied from its own row.
  for (const CheckItem& i : items_)
    if (i.can_fix && !i.fixed && i.id != "heavy") ids.push_back(i.id);
  auto msg = std::make_shared<std::string>();
  work(
      "perfdoktor",
      [doc = doctor_, ids, msg](std::stop_token) {
        bool closed = false, applied = false;
        for (const auto& id : ids) {
          PerfAnswer a = doc->apply(id);
          // The first error ends the batch. Fixes applied before it stay in place, and the error
          // text replaces any other message.
          if (!a.error.empty()) {
            *msg = a.error;
            return;
          }
          // One request to close the game outranks any number of successes: answers of
          // "pf_applied" and then "pf_close_game" show only the latter.
          closed = closed || a.key == "pf_close_game";
          applied = applied || a.key == "pf_applied";
        }
        *msg = closed ? t("pf_close_game") : applied ? t("pf_applied") : "";
      },
      [this, msg] {
        msg_ = *msg;
        load();
      });
}

void PerfWindow::fill(QVBoxLayout* body) {
  // The 40 here and the 70 taken off for the row text are plain pixels and do not scale: at scale
  // 1 the widths are 370 and 260, at 1.25 they are 452 and 342.
  const int wrap = int(330 * sc_) + 40;
  head(body, t("pf_title"));
  body->addWidget(text(t("pf_intro"), DIM, 8, {}, wrap));
  if (game_running_) {
    body->addSpacing(6);
    body->addWidget(text(t("pf_game_open"), ACCENT, 8, F_SEMI, wrap));
  }
  body->addSpacing(6);
  bool any_fix = false;
  for (const CheckItem& i : items_) {
    const bool active = i.can_fix || i.fixed;
    any_fix = any_fix || (i.can_fix && !i.fixed);
    auto* row = new QWidget;
    row->setObjectName("check");
    row->setStyleSheet(QString("#check { background: %1; }").arg(q(active ? RAISED : BG)));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(int(10 * sc_), int(6 * sc_), int(10 * sc_), int(6 * sc_));
    // A row this system cannot provide says so in its own text, its dot faint.
    h->addWidget(text("●", i.level == "na" ? std::string(FAINT) : level_color(i.level), 8), 0,
                 Qt::AlignTop);
    h->addSpacing(8);
    h->addWidget(
        text(t_with(i.key, i.args), i.level == "na" ? DIM : FG, 9, {}, int(330 * sc_) - 70), 1);
    // A fixed item offers undo even if it could be fixed as well. The id is copied into the
    // callback because `i` refers into items_, which load() replaces.
    if (i.fixed)
      h->addWidget(button(t("pf_undo"), LINE, DIM, [this, id = i.id] { act("revert", id); }));
    else if (i.can_fix)
      h->addWidget(button(t("pf_fix"), GOOD, BG, [this, id = i.id] { act("apply", id); }));
    body->addWidget(row);
    body->addSpacing(3);
  }
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  if (any_fix)
    buttons->addWidget(button(
        t("pf_all"), ACCENT, BG, [this] { apply_all(); }, 9));
  if (PerfDoctor::amd_software_present())
    buttons->addWidget(button(
        t("pf_open_amd"), LINE, FG, [] {}, 9));
  // Offered only while the doctor's saved data holds an ini backup to go back to.
  if (doctor_->saved().contains("ini_backup"))
    buttons->addWidget(button(
        t("pf_restore_all"), LINE, FG, [this] { act("restore", ""); }, 9));
  buttons->addStretch(1);
  body->addSpacing(10);
  body->addLayout(buttons);
  if (!msg_.empty()) {
    body->addSpacing(8);
    body->addWidget(text(msg_, ACCENT, 8, {}, wrap));
  }
}

}  // namespace vantrel
