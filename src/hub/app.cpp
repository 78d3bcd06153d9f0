/*
 * Each decoded event goes through on_event, which first tells the boss timers and listeners of an
 * NPC death, then feeds the meter and the analysis, and last hands the event by type to the
 * tracker that uses it. Beside that, a thread runs tick twice a second for alerts, server updates
 * and finished fights, and state gathers what a view shows. Both paths reach the user through say,
 * note and alert. The small shared fields sit behind mu_, which is held just long enough to copy
 * or replace a value: listeners and settings sections are copied out first and used after the lock
 * is gone.
 */
#include "hub/app.hpp"

#include <exception>
#include <variant>

#include "combat/gamedata.hpp"
#include "combat/statcalc.hpp"
#include "online/updater.hpp"
#include "platform/thread.hpp"
#include "shell/i18n.hpp"

namespace vantrel {

namespace {

// Inherits the call operator of each lambda it is given, so std::visit picks the handler by
// ordinary overload resolution on the event's type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An empty optional becomes JSON null, so the keys "fight", "record" and "target_hp" are written
// even when there is no value. Types with their own to_json use it; plain ones, such as the double
// of target_hp, convert directly.
template <class T>
Json opt_json(const std::optional<T>& v) {
  if (!v) return nullptr;
  if constexpr (requires { v->to_json(); }) {
    return v->to_json();
  } else {
    return *v;
  }
}

CrashOptions crash_options(std::shared_ptr<Clock> clock) {
  CrashOptions o;
  o.frozen = INSTALLED_BUILD;
  o.clock = std::move(clock);
  return o;
}

// The party lookup's section until the settings document is bound.
SettingsSection party_defaults() {
  // The same defaults that bind_settings gives the "party" section; keep the two alike, or the
  // lookup changes its behaviour on binding.
  SettingsSection s;
  s.replace(Json{{"enabled", false}, {"region", "eu"}});
  return s;
}

}  // namespace

Json RecordInfo::to_json() const { return Json{{"best", best}, {"live_new", live_new}}; }

Json ClassRank::to_json() const {
  return Json{{"pct", pct},
              {"n", n},
              {"scope", scope == RankScope::Boss ? "boss" : "all"},
              {"cls", class_key(cls)}};
}

Json HubState::to_json() const {
  Json j;
  j["fight"] = opt_json(fight);
  j["record"] = opt_json(record);
  // The namespace is spelled out because inside this method the plain name to_json finds the
  // member and hides the free functions.
  j["lag"] = vantrel::to_json(lag);
  j["timers"] = vantrel::to_json(timers);
  j["buffs"] = buffs.to_json();
  j["now"] = now;
  j["target_hp"] = opt_json(target_hp);
  return j;
}

// Members are built in the order the class declares them, so an initializer may use only members
// declared before it: clock_ comes before lag_, and timers_ before share_. The parameters are
// moved from at the top; later initializers must use log_ and clock_ instead. An empty log is
// replaced by a function that does nothing, so log_ can be called without a test.
Hub::Hub(std::filesystem::path root, LogFn log, bool live, bool voice, std::shared_ptr<Clock> clock)
    : root_(std::move(root)),
      log_(log ? std::move(log) : LogFn([](std::string_view) {})),
      live_(live),
      clock_(clock ? std::move(clock) : real_clock()),
      lag_(clock_),
      analysis_(meter_),
      timers_(root_ / TIMERS_FILE),
      records_(root_ / RECORDS_FILE, clock_),
      history_(root_ / HISTORY_FILE),
      runs_(root_ / RUNS_FILE),
      // A replay's session starts at its first event.
      session_(live ? clock_->wall() : 0),
      share_(SettingsSection(), timers_, log_),
      crash_(SettingsSection(), log_, {}, crash_options(clock_)),
      account_(SettingsSection(), log_),
      mechanics_(root_ / MECHANICS_FILE, clock_),
      dailies_(root_ / DAILIES_FILE, clock_),
      notifier_(SettingsSection(), log_),
      clips_(SettingsSection(), log_),
      presence_(SettingsSection(), log_, clock_),
      party_(root_ / PARTY_FILE, party_defaults(), log_, clock_),
      speaker_(voice ? std::make_unique<Speaker>(root_ / VOICE_CACHE_DIR, log_) : nullptr),
      switches_(voice),
      workers_(log_) {}

// The tick thread uses nearly all the members, so it has to be joined here, before the first of
// them is destroyed.
Hub::~Hub() { stop(); }

void Hub::bind_settings(Settings& settings) {
  notifier_.set_settings(settings.bind("notify", Json::object()));
  clips_.set_settings(settings.bind("obs", Json{{"enabled", false},
                                                {"host", "127.0.0.1"},
                                                {"port", 4455},
                                                {"password", ""},
                                                {"on_kill", true},
                                                {"on_record", true}}));
  SettingsSection watched = settings.bind("watched_buffs", Json::array());
  presence_.set_settings(settings.bind("discord", Json{{"enabled", false}, {"client_id", ""}}));
  share_.bind(settings.root());
  crash_.bind(settings.root());
  account_.bind(settings.root());
  party_.bind(settings.bind("party", Json{{"enabled", false}, {"region", "eu"}}));
  // Only watched_buffs_ needs the lock; the binding above is done without it because mu_ is not
  // held across calls into components.
  std::lock_guard lock(mu_);
  watched_buffs_ = std::move(watched);
}

void Hub::on_event(const Event& event, double ts) {
  session_.start_at(ts);
  if (const auto* d = std::get_if<Death>(&event)) {
    std::optional<int64_t> npc;
    {
      // The code is copied while the meter is locked, since find returns a pointer into the
      // meter's own table. The lock ends with this block, before the timers and the listener run.
      // An entity without an NPC code skips the whole death step.
      auto guard = meter_.lock();
      if (const int64_t* code = meter_.npc_of().find(d->entity)) npc = *code;
    }
    if (npc) {
      timers_.on_death(*npc, ts);
      share_.on_boss_death(*npc, ts);
      NpcDeathListener listener;
      {
        std::lock_guard lock(mu_);
        listener = npc_death_listener_;
      }
      if (listener) listener(*npc, ts);
    }
  }
  meter_.on_event(event, ts);
  // Read after the meter has taken the event, so an own id the meter learns from this very event
  // already counts for the analysis and for route.
  const std::optional<int64_t> me = meter_.me();
  if (std::optional<DeathReport> death = analysis_.on_event(event, ts, me)) own_death(*death);
  route(event, ts, me);
}

// The last handler, taking any type, catches the events no tracker here needs; without it the
// visit would not compile for them. An exact type always wins over it, so adding a handler above
// is enough to route a new event.
void Hub::route(const Event& event, double ts, std::optional<int64_t> me) {
  std::visit(Overloaded{
                 [&](const Tick& e) { lag_.on_tick(e.server_ms, ts); },
                 [&](const Ping& e) { lag_.on_ping(e.client_sent, ts); },
                 [&](const Kill& e) { count_kill(e, me); },
                 [&](const BuffApplied& e) { buffs_.on_buff(e, me, ts, lag_.server_offset_ms()); },
                 [&](const BuffRemoved& e) { buffs_.on_removed(e, me); },
                 [&](const Cast& e) {
                   buffs_.on_cast(e, me, ts);
                   std::optional<std::string> warning =
                       mechanics_.on_cast(e.actor, e.skill, ts, meter_);
                   // The switch silences only the warning: mechanics_ has already been given the
                   // cast and keeps following the fight while alerts are off.
                   if (warning && switches_.flag("mech_alerts")) {
                     alert(*warning);
                     say(*warning);
                   }
                 },
                 [&](const CooldownUpdate& e) { buffs_.on_cd_update(e, ts); },
                 [&](const BossMap& e) {
                   timers_.set_server(servers_.server());
                   timers_.on_map(e, ts);
                   share_.on_map(e, ts);
                   note(t("n_timers_updated", {{"n", std::to_string(e.bosses.size())}}));
                 },
                 [&](const Spawn& e) { timers_.on_spawn(e.npc, ts); },
                 [&](const MapLoad& e) {
                   {
                     // The lock has its own block so that mu_ is free again when runs_ and
                     // run_done are called.
                     std::lock_guard lock(mu_);
                     map_id_ = e.map_id;
                   }
                   if (std::optional<DungeonRun> run = runs_.on_map(e.map_id, ts)) run_done(*run);
                 },
                 [&](const PlayerInfo& e) {
                   // The own character is known by the event's own flag or by the meter's id, so
                   // this also works before the meter knows the id. A server of 0 is ignored and
                   // leaves the tally as it was.
                   if (e.server == 0 || !(e.self_ || (me && e.entity == *me))) return;
                   servers_.set_own(e.server);
                 },
                 [&](const StatSheet& e) {
                   std::lock_guard lock(mu_);
                   // A sheet replaces the whole table, while a SelfHint below overwrites single
                   // entries: rows {10: 5, 11: 7} followed by a hint {11: 9} leave {10: 5, 11: 9}.
                   stat_rows_ = e.rows;
                 },
                 [&](const SelfHint& e) {
                   if (e.rows.empty() || !me || e.entity != *me) return;
                   std::lock_guard lock(mu_);
                   for (const auto& [id, value] : e.rows) stat_rows_[id] = value;
                 },
                 [](const auto&) {},
             },
             event);
}

void Hub::count_kill(const Kill& k, std::optional<int64_t> me) {
  // The party lookup gets the name and server before the id check, so it also sees ids that the
  // tally below refuses.
  party_.note_server(k.name, k.server);
  if (!is_server_id(k.server)) return;
  bool own = false;
  // A kill counts as own only when its name equals the meter's name for the own entity. While the
  // id or either name is missing, own stays false and the kill is tallied as someone else's.
  if (me && !k.name.empty()) {
    auto guard = meter_.lock();
    const std::string* name = meter_.names().find(*me);
    own = name && *name == k.name;
  }
  servers_.on_kill(k.server, own);
}

void Hub::on_segment(const FlowKey& key, double ts, bool has_data, bool lost) {
  lag_.on_segment(key, ts, has_data, lost);
}

double Hub::now() const { return live_ ? clock_->wall() : meter_.now(); }

void Hub::start() {
  std::lock_guard lock(thread_mu_);
  // A second start while the thread exists does nothing. After stop the thread is no longer
  // joinable, so the hub can be started again.
  if (thread_.joinable()) return;
  thread_ = start_thread("merkez", log_, [this](std::stop_token stop) { run_ticks(stop); });
}

// Waits for a tick under way to finish. Must not be called from the tick thread, a tick listener
// included, because it joins that thread.
void Hub::stop() {
  {
    std::lock_guard lock(thread_mu_);
    if (thread_.joinable()) {
      thread_.request_stop();
      thread_.join();
    }
  }
  // Comes after the join, so no tick is flushing at the same time, and runs even when the thread
  // was never started.
  mechanics_.flush();
}

void Hub::run_ticks(std::stop_token stop) {
  while (clock_->sleep_for(TICK_SEC, stop)) {
    // An exception drops the remaining duties of that tick only; the loop goes on and the next
    // tick starts from the top.
    try {
      tick();
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      log_("Merkez hatası: " + describe_error(error));
      crash_.report(error, "hub");
    }
  }
}

void Hub::tick() {
  // Read once, so all duties of this pass work with the same time.
  const double t = now();
  bandwidth(t);
  if (switches_.flag("boss_alerts")) {
    for (std::string& text : timers_.alerts(t)) {
      say(text);
      note(text);
      // The text is moved away here, so this must stay the last use of it.
      notifier_.send(NotifyKind::BossSoon, std::move(text));
    }
  }
  // The fixed events run on the real calendar: a replay's old time would alert for nothing.
  if (live_ && switches_.flag("event_alerts")) event_alerts(t);
  const int64_t srv = servers_.server();
  timers_.set_server(srv);
  share_.set_server(srv);
  if (live_) share_.tick(t);
  low_hp_alert(t);
  under_attack_alert(t);
  buff_alerts(t);
  presence_update();
  finish_fights(t);
  mechanics_.flush();
  TickListener listener;
  {
    // The listener is called from a copy, without mu_, so it may itself call note, alert or a
    // setter that takes the lock.
    std::lock_guard lock(mu_);
    listener = tick_listener_;
  }
  if (listener) listener(t);
}

void Hub::event_alerts(double now) {
  for (const EventAlert& a : dailies_.event_alerts(lang(), now)) {
    std::string text = t("v_event_soon", {{"name", a.name}, {"mins", std::to_string(a.mins)}});
    say(text);
    note(text);
    // Events go out under the same kind as boss alerts, so the notifier cannot tell the two apart
    // by kind.
    notifier_.send(NotifyKind::BossSoon, std::move(text));
  }
}

void Hub::say(std::string_view text) {
  // The listener at the end hears a text only if it passes this test, so nothing reaches it while
  // voice is off.
  if (!speaker_ || text.empty() || !switches_.flag("voice")) return;
  const std::string language = lang();
  speaker_->say(std::string(text), language);
  SpeechListener listener;
  {
    std::lock_guard lock(mu_);
    listener = speech_listener_;
  }
  if (listener) listener(std::string(text), language);
}

void Hub::note(std::string text) {
  // The time is taken before locking because in replay now() asks the meter, and mu_ is not held
  // across component calls.
  Stamped s{now(), std::move(text)};
  std::lock_guard lock(mu_);
  last_note_ = std::move(s);
}

void Hub::alert(std::string text) {
  Stamped s{now(), std::move(text)};
  std::lock_guard lock(mu_);
  alert_ = std::move(s);
  // Counted under the same lock that stores the text, so numbered_alert never pairs a number with
  // another alert's text.
  ++alerts_;
}

std::optional<Stamped> Hub::last_note() const {
  std::lock_guard lock(mu_);
  return last_note_;
}

std::optional<Stamped> Hub::last_alert() const {
  std::lock_guard lock(mu_);
  return alert_;
}

std::pair<uint64_t, std::optional<Stamped>> Hub::numbered_alert() const {
  std::lock_guard lock(mu_);
  return {alerts_, alert_};
}

// Falls back in steps: the run in progress, then the name of the last loaded map if it is a known
// dungeon, then the open world.
std::string Hub::zone_label() const {
  if (std::optional<CurrentRun> run = runs_.current()) return run->name;
  if (std::optional<int64_t> map = map_id())
    if (std::optional<std::string> name = dungeon_name(*map)) return *name;
  return t("dc_open_world");
}

HubState Hub::state(const View& view, Metric metric) {
  HubState s;
  s.now = now();
  // Taken before record and target_hp, which are both worked out from this snapshot. The lag,
  // timers and buffs share the one s.now read above.
  s.fight = meter_.view_snapshot(view, metric);
  s.record = record_info(s.fight);
  s.target_hp = target_hp(s.fight);
  s.lag = lag_.status(s.now);
  s.timers = timers_.upcoming(s.now);
  s.buffs = buffs_.view(s.now);
  return s;
}

std::optional<double> Hub::target_hp(const std::optional<FightSnapshot>& snapshot) const {
  // An area snapshot carries no fight id and so has no target.
  if (!snapshot || !snapshot->fid) return std::nullopt;
  std::optional<int64_t> target;
  {
    auto guard = meter_.lock();
    for (const auto& f : meter_.fights()) {
      if (f->id != *snapshot->fid) continue;
      target = f->main_target();
      if (!target) return std::nullopt;
      break;
    }
  }
  if (!target) return std::nullopt;
  return analysis_.hp_pct(target);
}

std::vector<int64_t> Hub::watched_buffs() const {
  SettingsSection section;
  {
    std::lock_guard lock(mu_);
    section = watched_buffs_;
  }
  return section.read([](const Json& j) {
    std::vector<int64_t> codes;
    if (!j.is_array()) return codes;
    // Entries that do not convert to an integer are skipped rather than failing the list, and a
    // section that is no array gives an empty one.
    for (const Json& v : j)
      if (auto code = json_as<int64_t>(v)) codes.push_back(*code);
    return codes;
  });
}

void Hub::set_watched_buffs(const std::vector<int64_t>& codes) {
  SettingsSection section;
  {
    std::lock_guard lock(mu_);
    section = watched_buffs_;
  }
  // Replaces the whole list; codes missing from the argument are dropped.
  section.replace(Json(codes));
}

StatRows Hub::stat_rows() const {
  std::lock_guard lock(mu_);
  return stat_rows_;
}

std::vector<std::pair<std::string, double>> Hub::stat_defaults() const {
  return statcalc::from_sheet(stat_rows());
}

std::optional<int64_t> Hub::map_id() const {
  std::lock_guard lock(mu_);
  return map_id_;
}

// An empty function removes the listener. A call that copied the old one just before may still be
// running when this returns, so what the old listener captures must outlive that call. The same
// holds for the other setters.
void Hub::set_npc_death_listener(NpcDeathListener listener) {
  std::lock_guard lock(mu_);
  npc_death_listener_ = std::move(listener);
}

void Hub::set_speech_listener(SpeechListener listener) {
  std::lock_guard lock(mu_);
  speech_listener_ = std::move(listener);
}

void Hub::set_tick_listener(TickListener listener) {
  std::lock_guard lock(mu_);
  tick_listener_ = std::move(listener);
}

void Hub::set_foreground_check(ForegroundCheck check) {
  std::lock_guard lock(mu_);
  foreground_check_ = std::move(check);
}

bool Hub::game_foreground() const {
  ForegroundCheck check;
  {
    std::lock_guard lock(mu_);
    check = foreground_check_;
  }
  return check ? check() : true;
}

}  // namespace vantrel
