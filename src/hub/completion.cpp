// The hub's second half: what happens when a fight is over (history, personal record, its
// announcements, the kill notification), the own death, and the alerts of each tick.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "hub/app.hpp"
#include "platform/sound.hpp"
#include "shell/i18n.hpp"

namespace vantrel {

namespace {

// Whole units grouped by thousands with commas, as the chat texts show amounts.
std::string grouped(double v) {
  // nearbyint rounds to the nearest whole number, a tie going to the even neighbour in the default
  // rounding mode.
  const double whole = std::nearbyint(v);
  // The range is checked before the cast because turning a NaN, an infinity or a too large double
  // into long long is undefined. Such values show as "-".
  if (!std::isfinite(whole) || std::fabs(whole) >= 9e18) return "-";
  const auto n = static_cast<long long>(whole);
  const std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out = n < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits still to come, itself included, are a multiple
    // of three: 1234567 gets one at i = 1 and i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

// Shortens an amount for speech and notes: 2,340,000 becomes "2.3" in the million text ("2,3" in
// Turkish), 15,400 becomes "15" in the thousand text, and smaller values are only rounded.
std::string Hub::say_number(double x) {
  if (x >= 1'000'000) {
    std::string v = fmt::format("{:.1f}", x / 1'000'000);
    if (lang() == "tr") std::replace(v.begin(), v.end(), '.', ',');
    return t("num_million", {{"v", v}});
  }
  if (x >= 1000) return t("num_thousand", {{"v", fmt::format("{:.0f}", std::nearbyint(x / 1000))}});
  return fmt::format("{:.0f}", std::nearbyint(x));
}

std::string Hub::my_char() const {
  const std::optional<int64_t> me = meter_.me();
  if (!me) return "Ben";
  // find returns a pointer into the meter's name table, so the lock stays held until the name has
  // been copied into the result.
  auto guard = meter_.lock();
  const std::string* name = meter_.names().find(*me);
  return name && !name->empty() ? *name : "Ben";
}

// Gives the best to compare a boss fight with, and whether the fight beats it. Fights in
// record_fights_ come first: boss_done has already submitted those, so the stored best no longer
// tells what they had to beat.
std::optional<RecordInfo> Hub::record_info(const std::optional<FightSnapshot>& snapshot) const {
  if (!snapshot || !snapshot->npc) return std::nullopt;
  if (snapshot->fid) {
    std::lock_guard lock(mu_);
    auto it = record_fights_.find(*snapshot->fid);
    if (it != record_fights_.end()) return RecordInfo{it->second, true};
  }
  const std::optional<RecordEntry> best = records_.best(my_char(), *snapshot->npc);
  if (!best) return std::nullopt;
  const SnapshotRow* mine = snapshot->mine();
  // For a fight without such an entry, the own rate has to exceed the stored best and the fight
  // has to last MIN_RECORD_SEC, the same minimum boss_done uses.
  return RecordInfo{best->dps,
                    mine && mine->dps > best->dps && snapshot->duration >= MIN_RECORD_SEC};
}

// Ranks the own rate within its class, first among fights with the same boss. Only when the
// history gives no percentile there does it fall back to all fights, and the scope in the result
// tells which one it was.
std::optional<ClassRank> Hub::class_rank(const std::optional<FightSnapshot>& snapshot) const {
  if (!snapshot) return std::nullopt;
  const SnapshotRow* mine = snapshot->mine();
  if (!mine || !mine->cls || snapshot->duration < MIN_RECORD_SEC) return std::nullopt;
  const CharClass cls = *mine->cls;
  if (snapshot->npc) {
    if (auto p = history_.percentile(snapshot->npc, class_key(cls), mine->dps, snapshot->start))
      return ClassRank{p->pct, p->n, RankScope::Boss, cls};
  }
  if (auto p = history_.percentile(std::nullopt, class_key(cls), mine->dps, snapshot->start))
    return ClassRank{p->pct, p->n, RankScope::All, cls};
  return std::nullopt;
}

std::optional<DeathReport> Hub::take_pending_death() {
  std::lock_guard lock(mu_);
  std::optional<DeathReport> out = std::move(pending_death_);
  // Moving out of an optional leaves it engaged, so without the reset the next call would hand out
  // an emptied report.
  pending_death_.reset();
  return out;
}

double Hub::other_rate() const {
  std::lock_guard lock(mu_);
  return other_rate_;
}

void Hub::set_traffic_source(TrafficSource source) {
  std::lock_guard lock(mu_);
  traffic_ = std::move(source);
}

// Collects the fights that are over, claims the new ones and completes them, in three steps so
// that the meter's lock and mu_ are never held together here. The shared pointers keep the fights
// alive between the steps.
void Hub::finish_fights(double now) {
  std::vector<std::shared_ptr<Fight>> over;
  {
    auto guard = meter_.lock();
    const std::shared_ptr<Fight> current = meter_.current();
    for (const auto& f : meter_.fights())
      if (f != current || now - f->last > FIGHT_IDLE) over.push_back(f);
  }
  std::vector<std::shared_ptr<Fight>> done;
  {
    std::lock_guard lock(mu_);
    // insert reports true only for an id not yet in the set, so a fight still listed by the meter
    // at later ticks is completed once.
    for (auto& f : over)
      if (processed_.insert(f->id).second) done.push_back(std::move(f));
  }
  // Runs with both locks released, since boss_done takes them again itself, for the names and for
  // record_fights_.
  for (const auto& f : done) fight_done(*f);
}

void Hub::fight_done(const Fight& fight) {
  const std::optional<FightSnapshot> snap = meter_.snapshot(&fight, Metric::DPS);
  if (!snap) return;
  const SnapshotRow* mine = snap->mine();
  bool beaten = false;
  // boss_done runs before the session is told, because the session also gets whether a record was
  // beaten. Its check for npc is what lets boss_done read *snap.npc.
  if (snap->boss && snap->npc) beaten = boss_done(fight, *snap, mine);
  session_.on_fight(*snap, mine, beaten);
}

// Returns true only when an earlier record was beaten; a first record gets a note and a card but
// returns false. `mine` may be null, and otherwise must point into snap.rows, as the party loop
// tells the own row by its address.
bool Hub::boss_done(const Fight& fight, const FightSnapshot& snap, const SnapshotRow* mine) {
  bool beaten = false;
  bool record_clip = false;
  std::optional<cards::CardRecord> card_state;
  if (snap.killed) runs_.on_boss_kill(snap.target, fight.last, mine ? mine->damage : 0);

  // Only live kills with an own row are submitted, so replaying a recording sends nothing to the
  // ranking.
  if (snap.killed && mine && live_ && account_.ranking()) {
    std::string character = meter_.self_name();
    if (character.empty()) {
      auto guard = meter_.lock();
      if (const std::string* name = meter_.names().find(mine->id)) character = *name;
    }
    if (auto row = Account::fight_payload(snap, mine, servers_.server(), character,
                                          static_cast<int64_t>(snap.rows.size())))
      account_.submit_async(std::move(*row));
  }

  if (mine && snap.duration >= MIN_RECORD_SEC) {
    std::vector<PartyEntry> party;
    for (const SnapshotRow& r : snap.rows)
      if (&r != mine && r.cls) party.emplace_back(class_key(*r.cls), round1(r.dps));
    const std::string who = my_char();
    history_.add(who, *snap.npc, snap.target, mine->dps, mine->damage, snap.duration, snap.killed,
                 snap.start,
                 mine->cls ? std::optional<std::string>(class_key(*mine->cls)) : std::nullopt,
                 std::move(party));
    const std::optional<NewRecord> record = records_.submit(
        who, *snap.npc, snap.target, mine->dps, mine->damage, snap.duration, snap.killed);
    // The beaten value is kept under the fight's id so that record_info can still name it after
    // the submit. With an old best of 40,000 and 50,000 now, the fight goes on showing 40,000 as
    // the value it beat.
    if (record && record->previous && snap.fid) {
      const double old = record->previous->dps;
      {
        std::lock_guard lock(mu_);
        record_fights_[*snap.fid] = old;
      }
      beaten = true;
      if (switches_.flag("record_voice")) say(t("v_new_record", {{"v", say_number(mine->dps)}}));
      notifier_.send(NotifyKind::Record,
                     t("tg_record",
                       {{"boss", snap.target}, {"v", grouped(mine->dps)}, {"old", grouped(old)}}));
      if (clips_.on_record()) {
        clips_.save("rekor");
        record_clip = true;
      }
    }
    if (record) {
      // Built here rather than left to card_record: a first record has no entry in record_fights_,
      // so the later lookup would not mark it as new.
      card_state = cards::CardRecord{
          true, record->previous ? std::optional<double>(record->previous->dps) : std::nullopt, 0};
      note(t("n_new_record", {{"boss", snap.target}}));
    }
  }

  // A record clip already covers this kill, so a second one is not saved.
  if (snap.killed && clips_.on_kill() && !record_clip) clips_.save("boss");
  if (snap.killed && (switches_.flag("auto_card") || notifier_.enabled(NotifyKind::BossKill))) {
    if (!card_state) card_state = card_record(snap);
    std::string text = t("tg_kill", {{"boss", snap.target},
                                     {"d", fmt::format("{:.0f}", std::nearbyint(snap.duration))},
                                     {"v", mine ? grouped(mine->dps) : std::string("-")}});
    queue_kill_card({snap, card_state, std::move(text)});
  }
  return beaten;
}

// Only a best time that replaces an earlier one is spoken; a first finish is just noted.
void Hub::run_done(const DungeonRun& run) {
  const std::string v = fmt_time(run.time);
  if (run.pb && run.prev_pb) {
    const std::string text = t("v_run_pb", {{"name", run.name}, {"v", v}});
    say(text);
    note(text);
  } else {
    note(t("n_run_done", {{"name", run.name}, {"v", v}}));
  }
}

// The browser takes a while, so kill cards are made beside the tick, one at a time, and each
// kill is told once its card is there. A kill that comes while one is made waits; a later one
// takes its place, and the one it replaces is told without a card, so a fast replay of many
// kills never starts a browser per kill.
void Hub::queue_kill_card(KillCard card) {
  // Holds the card that lost its place, so that its message goes out after mu_ is released.
  std::optional<KillCard> passed;
  {
    std::lock_guard lock(mu_);
    if (card_running_) {
      // With kills A, B and C in quick succession, A is being made and B waits; C then takes the
      // place of B, and B comes back from the exchange to be told as text. If nothing was waiting,
      // `passed` stays empty.
      passed = std::exchange(card_waiting_, std::move(card));
    } else {
      card_running_ = true;
      workers_.spawn("kart", [this, first = std::move(card)](std::stop_token stop) mutable {
        std::optional<KillCard> next = std::move(first);
        while (next && !stop.stop_requested()) {
          make_kill_card(*next);
          // Locked only after the card is made, so the tick is not held up meanwhile. Taking the
          // next card and clearing card_running_ under one lock means a kill queued at that moment
          // is either picked up here or starts a new worker.
          std::lock_guard lock(mu_);
          next = std::exchange(card_waiting_, std::nullopt);
          if (!next) card_running_ = false;
        }
      });
    }
  }
  if (passed) notifier_.send(NotifyKind::BossKill, std::move(passed->text));
}

// Sends the kill message with or without an image: a failed card is only logged. The text is moved
// out, so the card is used up afterwards.
void Hub::make_kill_card(KillCard& card) {
  cards::BrowserEnv env;
  env.log = log_;
  const cards::Made made = cards::render(card.shot, card_dir(), card.record, false, env);
  std::optional<std::filesystem::path> image;
  if (made.ok()) {
    log_("Kart: " + made.path.string());
    image = made.path;
  } else {
    log_("Kart oluşturulamadı: " + made.error);
  }
  notifier_.send(NotifyKind::BossKill, std::move(card.text), std::move(image));
}

void Hub::own_death(const DeathReport& report) {
  runs_.on_my_death();
  session_.on_death();
  const std::string killer = report.killer.value_or("?");
  note(t("n_death", {{"who", killer}, {"v", say_number(static_cast<double>(report.total))}}));
  if (switches_.flag("death_popup")) {
    std::lock_guard lock(mu_);
    // Holds one report until take_pending_death fetches it; a newer death replaces one not yet
    // fetched.
    pending_death_ = report;
  }
  notifier_.send(
      NotifyKind::Death,
      t("tg_death", {{"who", killer}, {"v", grouped(static_cast<double>(report.total))}}));
}

// Estimates the traffic that is not the game's, in bytes per second. The first call only sets the
// baseline. The source is copied under mu_ but called without it.
void Hub::bandwidth(double now) {
  TrafficSource source;
  {
    std::lock_guard lock(mu_);
    source = traffic_;
  }
  if (!source) return;
  if (baseline_.at != 0 && now - baseline_.at < BANDWIDTH_EVERY) return;
  const TrafficCounters c = source();
  if (baseline_.at != 0 && now > baseline_.at) {
    // Counters only grow; a smaller value (a new capture) counts as nothing received.
    const double rx = c.rx >= baseline_.counters.rx ? double(c.rx - baseline_.counters.rx) : 0.0;
    const double game =
        c.game >= baseline_.counters.game ? double(c.game - baseline_.counters.game) : 0.0;
    const double rate = (rx - game) / (now - baseline_.at);
    std::lock_guard lock(mu_);
    // Averages the new rate evenly with the old value to smooth out jumps. For 3000 bytes received
    // in 2 s, 1000 of them the game's, the rate is 1000, and a previous 400 becomes 700.
    other_rate_ = 0.5 * other_rate_ + 0.5 * std::max(0.0, rate);
  }
  baseline_ = {now, c};
}

void Hub::low_hp_alert(double now) {
  if (!switches_.flag("low_hp")) return;
  const std::optional<double> pct = analysis_.hp_pct(meter_.me());
  if (!pct) return;
  const double limit = static_cast<double>(switches_.number("low_hp_pct")) / 100.0;
  // Warns once per drop: the alert disarms itself and is armed again only at LOW_HP_REARM, so
  // health wavering around the limit does not repeat it. The option is in percent and pct is a
  // fraction, so 30 means 0.30. Zero health gives no warning.
  if (*pct > 0 && *pct <= limit && low_hp_armed_) {
    low_hp_armed_ = false;
    say(t("v_low_hp"));
    alert(t("a_low_hp", {{"p", fmt::format("{:.0f}", std::nearbyint(*pct * 100))}}));
  } else if (*pct >= LOW_HP_REARM) {
    low_hp_armed_ = true;
  }
}

void Hub::under_attack_alert(double now) {
  if (!live_ || !switches_.flag("under_attack")) return;
  ForegroundCheck check;
  {
    std::lock_guard lock(mu_);
    check = foreground_check_;
  }
  if (!check) return;
  const std::optional<int64_t> me = meter_.me();
  if (!me) return;
  const std::optional<TakenEntry> latest = analysis_.latest_taken(*me);
  if (!latest || now - latest->time > UNDER_ATTACK_RECENT) return;
  if (now - last_under_attack_ < UNDER_ATTACK_COOLDOWN) return;
  // Asked last, after the cheaper conditions, and with mu_ released. A true answer leaves before
  // the cooldown starts, so a later tick can still alert.
  if (check()) return;
  last_under_attack_ = now;
  alert(t("a_under_attack"));
  say(t("v_under_attack"));
  // Played in a worker so that the tick does not wait for the sound to end.
  workers_.spawn("uyari-sesi", [this](std::stop_token stop) {
    const SoundResult r = play_system_sound(SystemSound::Exclamation, stop);
    // Other failures of the sound are ignored; a desktop without any player is said once.
    if (!r.unavailable) return;
    {
      std::lock_guard lock(mu_);
      if (sound_unavailable_logged_) return;
      sound_unavailable_logged_ = true;
    }
    log_("Uyarı sesi çalınamıyor: " + r.error);
  });
}

void Hub::presence_update() {
  if (!live_ || !presence_.enabled()) return;
  std::string state = t("dc_idle");
  if (std::optional<FightSnapshot> snap = meter_.snapshot(nullptr, Metric::DPS);
      snap && snap->active) {
    if (const SnapshotRow* mine = snap->mine())
      state = t("dc_fighting", {{"target", snap->target}, {"v", fmt_num(mine->dps)}});
  }
  // One update runs at a time. If the previous one is still busy, this one is dropped rather than
  // queued, and a later tick sends the newer state.
  if (presence_busy_.exchange(true)) return;
  workers_.spawn("discord", [this, zone = zone_label(), state = std::move(state)](std::stop_token) {
    // The destructor clears the busy flag however the worker leaves, an exception included;
    // otherwise no further update would ever start.
    struct Done {
      std::atomic<bool>& busy;
      ~Done() { busy = false; }
    } done{presence_busy_};
    presence_.update(zone, state);
  });
}

void Hub::buff_alerts(double now) {
  const std::vector<int64_t> watched = watched_buffs();
  if (watched.empty()) return;
  const BuffView view = buffs_.view(now, BUFF_WARN_LIMIT);
  // Warnings of buffs long gone are forgotten, so the set stays small over a long session.
  const auto stale = static_cast<int64_t>(std::floor(now)) - 60;
  std::erase_if(buff_warned_, [&](const auto& key) { return key.second < stale; });
  for (const BuffRow& b : view.buffs) {
    if (std::find(watched.begin(), watched.end(), b.id) == watched.end()) continue;
    if (b.left <= 0 || b.left > BUFF_WARN_SEC) continue;
    // The end time, rounded to a second, marks one run of the buff: 4.9 s left at 100.2 and 3.9 s
    // left at 101.2 both give 105, so it is announced once. A renewed buff ends later, gets a new
    // key and is announced again.
    const auto key = std::make_pair(b.id, static_cast<int64_t>(std::nearbyint(now + b.left)));
    if (!buff_warned_.insert(key).second) continue;
    say(t("v_buff_ending", {{"name", b.name}}));
  }
}

}  // namespace vantrel
