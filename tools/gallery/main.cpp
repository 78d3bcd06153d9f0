// vantrel-gallery OUT_DIR: draws the overlay, its small and side windows offscreen in their typical
// states and writes one PNG per state, to look at the drawing without a desktop.

#include <fmt/format.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "fixtures.hpp"
#include "hub/app.hpp"
#include "outputs/cards.hpp"
#include "outputs/obs_server.hpp"
#include "outputs/report_page.hpp"
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "synth/scenario.hpp"
#include "ui/kit.hpp"
#include "ui/minis.hpp"
#include "ui/overlay_draw.hpp"
#include "ui/overlay_menu.hpp"
#include "ui/panels/fight_windows.hpp"
#include "ui/panels/tracker_windows.hpp"

using namespace vantrel;

namespace {

LagStatus lag(std::optional<double> ping, std::string message = {}) {
  LagStatus s;
  s.ping = ping;
  s.color = std::string(ping_color(ping));
  if (!message.empty()) {
    s.message = std::move(message);
    s.message_color = std::string(LAG_ORANGE);
  }
  return s;
}

bool write(const std::filesystem::path& dir, const std::string& name, const OverlayInput& in) {
  Canvas c;
  RenderResult r = render(c, in);
  QImage img(r.width, r.height, QImage::Format_ARGB32);
  img.fill(QColor(QString::fromUtf8(BG.data(), BG.size())));
  {
    QPainter p(&img);
    paint(p, c);
  }
  auto path = dir / name;
  if (!img.save(QString::fromStdString(path.string()), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s %dx%d\n", path.string().c_str(), r.width, r.height);
  return true;
}

OverlayInput live_boss(double scale) {
  OverlayInput in;
  in.kind = ViewKind::LIVE;
  in.scale = scale;
  in.fight = gallery::boss_fight(13, 15);
  in.status = "st_listening";
  in.record = RecordInfo{62'000, false};
  in.target_hp = 0.385;
  in.lag = lag(48, t("lag_high"));
  in.now = 100;
  return in;
}

// One small window's drawing at scale 1: `draw` gets the canvas and the width and returns the
// height.
template <class Draw>
bool write_mini(const std::filesystem::path& dir, const std::string& name, int width, Draw draw) {
  Canvas c;
  const int h = draw(c, width);
  QImage img(width, h, QImage::Format_ARGB32);
  img.fill(QColor(QString::fromUtf8(BG.data(), BG.size())));
  {
    QPainter p(&img);
    paint(p, c);
  }
  auto path = dir / name;
  if (!img.save(QString::fromStdString(path.string()), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s %dx%d\n", path.string().c_str(), width, h);
  return true;
}

BossTimerRow timer_row(int64_t id, std::string name, bool up, double in) {
  BossTimerRow r;
  r.id = id;
  r.name = std::move(name);
  r.up = up;
  r.in = in;
  return r;
}

// The small windows: timers empty and with an up boss and rows at 299 s and 300 s; nine buffs
// (one watched, one in three stacks) and three cooldowns; the FPS strip without its tool, and
// with values.
bool write_minis(const std::filesystem::path& dir, const std::string& suffix) {
  bool ok = true;
  ok &= write_mini(dir, "timers_empty_" + suffix + ".png", TIMERS_W,
                   [](Canvas& c, int w) { return draw_timers(c, w, {}, std::nullopt); });
  const std::vector<BossTimerRow> rows = {
      timer_row(101001, "Neikel of the East", true, 0),
      timer_row(101002, "Rotten Kutar", false, 299),
      timer_row(101003, "Kernon of the West", false, 300),
      timer_row(111011, "Special Operations Leader Linx", false, 7260),
  };
  ok &= write_mini(dir, "timers_" + suffix + ".png", TIMERS_W,
                   [&](Canvas& c, int w) { return draw_timers(c, w, rows, "btn:close"); });
  BuffView v;
  const char* names[] = {"Savaş Odağı", "Demir Deri",   "Rüzgâr Adımı", "Kutsal Kalkan",     "Öfke",
                         "Keskin Göz",  "Yaşam Pınarı", "Taş Kabuk",    "Kızıl Ay Kutsaması"};
  const double lefts[] = {4.2, 12.6, 27, 45.5, 88, 150, 599.6, 600, 1500};
  const double lengths[] = {15, 30, 30, 60, 120, 300, 900, 1200, 1800};
  for (int i = 0; i < 9; ++i)
    v.buffs.push_back({1000001 + i, names[i], "", i == 3 ? 3 : 1, lefts[i], lengths[i]});
  v.cooldowns = {{11020000, "Kılıç Fırtınası", 2.4, 12},
                 {11030000, "Öfke Darbesi", 18, 30},
                 {11050000, "Savaş Çığlığı", 95, 180}};
  ok &= write_mini(dir, "buffs_" + suffix + ".png", BUFFS_W,
                   [&](Canvas& c, int w) { return draw_buffs(c, w, v, {1000005}, std::nullopt); });
  FpsStripInput missing;
  missing.error = std::string(FPS_TOOL_MISSING);
  ok &= write_mini(dir, "fps_missing_" + suffix + ".png", FPS_W,
                   [&](Canvas& c, int w) { return draw_fps(c, w, missing, std::nullopt); });
  FpsStripInput values;
  values.fps = FrameRate{57.6, 31.2};
  values.cpu = 92.5;
  values.ping = 48;
  ok &= write_mini(dir, "fps_values_" + suffix + ".png", FPS_W,
                   [&](Canvas& c, int w) { return draw_fps(c, w, values, std::nullopt); });
  return ok;
}

// The field boss scenario of the synthesizer replayed through a hub on a scratch data folder:
// the timer and buff windows as they stand when the capture ends.
bool write_replayed(const std::filesystem::path& dir, const std::string& suffix) {
  std::string scratch =
      (std::filesystem::temp_directory_path() / "vantrel-gallery-hub-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) {
    std::fprintf(stderr, "cannot make a scratch folder\n");
    return false;
  }
  bool ok = true;
  {
    Hub hub(scratch, {}, /*live=*/false, /*voice=*/false);
    Pipeline pipeline(
        [&](const Event& e, double ts) { hub.on_event(e, ts); }, nullptr,
        [&](const FlowKey& k, double ts, bool d, bool l) { hub.on_segment(k, ts, d, l); });
    auto reader = PcapReader::from_bytes(
        synth::capture_bytes(synth::build_scenario("fieldboss", 1), synth::FileFormat{}));
    PcapPacket pkt;
    while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    const double now = hub.now();
    ok &= write_mini(dir, "timers_replay_" + suffix + ".png", TIMERS_W, [&](Canvas& c, int w) {
      return draw_timers(c, w, hub.timers().upcoming(now, TIMERS_SHOWN), std::nullopt);
    });
    ok &= write_mini(dir, "buffs_replay_" + suffix + ".png", BUFFS_W, [&](Canvas& c, int w) {
      return draw_buffs(c, w, hub.buffs().view(now, BUFFS_SHOWN), {}, std::nullopt);
    });
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return ok;
}

// Runs the browser on a page for a PNG of `w` × `h`, its timers given two seconds of virtual time
// (the streaming pages poll the server first).
bool browser_shot(const std::filesystem::path& page, const std::filesystem::path& png, int w,
                  int h) {
  auto browser = find_browser();
  if (!browser) return false;
  const auto profile = page.parent_path() / "profil";
  std::vector<std::string> argv = {browser->string(),
                                   "--headless=new",
                                   "--disable-gpu",
                                   "--hide-scrollbars",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + profile.string(),
                                   fmt::format("--window-size={},{}", w, h),
                                   "--force-device-scale-factor=1",
                                   "--virtual-time-budget=2000",
                                   "--screenshot=" + png.string()};
  // A developer tool run as root: its own browser cannot sandbox then.
  if (::geteuid() == 0) argv.push_back("--no-sandbox");
  argv.push_back("file://" + page.string());
  ChildResult r = run_child(argv, 60);
  std::error_code ec;
  std::filesystem::remove_all(profile, ec);
  const bool ok = r.started && !r.timed_out && std::filesystem::exists(png, ec);
  if (ok)
    std::printf("%s %dx%d\n", png.string().c_str(), w, h);
  else
    std::fprintf(stderr, "cannot render %s\n", png.string().c_str());
  return ok;
}

// A side window drawn offscreen into `name`.
bool write_panel(const std::filesystem::path& dir, const std::string& name, Panel* w) {
  std::unique_ptr<Panel> owned(w);
  const auto path = dir / name;
  if (!w->grab().save(QString::fromStdString(path.string()), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s %dx%d\n", path.string().c_str(), w->width(), w->height());
  return true;
}

// The own character and an ally of the demo raid kill the boss `npc` as `entity` over `secs`.
void gallery_kill(Hub& hub, int64_t me, int64_t entity, int64_t npc, double at, int secs) {
  hub.on_event(Spawn{entity, npc, 40'000'000, 40'000'000}, at - 1);
  for (int i = 0; i < secs; ++i) {
    Hit h;
    h.actor = me;
    h.target = entity;
    h.skill = 11020000 + (i % 3) * 10'000;
    h.damage = 24'000 + (i % 7) * 1'900;
    h.crit = i % 4 == 0;
    h.back = i % 5 == 0;
    hub.on_event(h, at + i);
    hub.on_event(Cast{me, h.skill, 0}, at + i);
  }
  hub.on_event(Death{entity}, at + secs);
  hub.tick();
}

// The side windows from a hub that replayed the demo raid and went on: the raid's boss fight
// report, a death, the progress of a boss over twelve kills, a dungeon run under way with one
// split ahead of the best run and one behind, the session, the stat calculator with its
// ranking and the ping history with two stalls.
bool write_panels(const std::filesystem::path& dir, const std::string& suffix) {
  std::string scratch =
      (std::filesystem::temp_directory_path() / "vantrel-gallery-panels-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) return false;
  bool ok = true;
  {
    Hub hub(scratch, {}, /*live=*/false, /*voice=*/false);
    Pipeline pipeline(
        [&](const Event& e, double ts) { hub.on_event(e, ts); }, nullptr,
        [&](const FlowKey& k, double ts, bool d, bool l) { hub.on_segment(k, ts, d, l); });
    auto reader = PcapReader::from_bytes(
        synth::capture_bytes(synth::build_scenario("raid", 1), synth::FileFormat{}));
    PcapPacket pkt;
    while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    hub.meter().advance(hub.now() + FIGHT_IDLE + 1);
    hub.tick();
    std::shared_ptr<const Fight> boss;
    int64_t me = 0;
    for (const FightListEntry& f : hub.meter().history())
      if (f.boss && !boss) boss = f.fight;
    if (boss)
      if (auto snap = hub.meter().snapshot(boss.get(), Metric::DPS))
        for (const SnapshotRow& r : snap->rows)
          if (r.me) me = r.id;
    if (!boss || !me) {
      std::fprintf(stderr, "the demo raid has no boss fight of the own character\n");
      return false;
    }
    const std::string my_char = hub.my_char();
    double t = hub.now() + 60;

    // A death of an ally under the boss's breath and its adds.
    hub.on_event(PlayerInfo{9001, "Ayazgülü", false, 1001}, t);
    hub.on_event(Spawn{9100, 2900002, 9'000'000, 9'000'000}, t);
    hub.on_event(Spawn{9101, 2200003, 90'000, 90'000}, t);
    for (int i = 0; i < 12; ++i) {
      Hit h;
      h.actor = i % 3 ? 9100 : 9101;
      h.target = 9001;
      h.skill = 3000100 + (i % 2);
      h.damage = 1'800 + i * 260;
      h.crit = i % 4 == 3;
      hub.on_event(h, t + i * 0.8);
    }
    hub.on_event(Death{9001}, t + 10);
    Settings settings;
    settings.root().set("statcalc", Json{{"stats",
                                          {{"gear_attack", 1850},
                                           {"base_attack", 620},
                                           {"min_attack", 480},
                                           {"max_attack", 910},
                                           {"pve_attack", 340},
                                           {"boss_attack", 120},
                                           {"attack_pct", 12},
                                           {"weapon_pct", 18},
                                           {"damage_pct", 9},
                                           {"pve_damage_pct", 6},
                                           {"boss_damage_pct", 11},
                                           {"crit_damage_pct", 55},
                                           {"back_damage_pct", 8},
                                           {"smite_pct", 7},
                                           {"perfect_pct", 4}}},
                                         {"env", {{"crit_chance", 42}, {"back_rate", 25}}}});
    auto host = [&] {
      PanelHost h;
      h.settings = settings.root();
      return h;
    };
    // Before the map loads below, which end what the meter knows of the raid's monsters.
    ok &= write_panel(dir, "panel_report_" + suffix + ".png",
                      Panel::open<FightReportWindow>(host(), hub, boss, nullptr));
    ok &= write_panel(dir, "panel_deaths_" + suffix + ".png",
                      Panel::open<DeathWindow>(host(), hub, std::nullopt));
    t += 40;

    // Eleven earlier kills of the raid's boss, a month back to last night.
    const std::vector<BossTries> tries = hub.history().bosses(my_char);
    if (!tries.empty()) {
      const double dps[] = {6'800, 7'300, 7'100, 7'900, 7'600, 8'400,
                            8'100, 8'900, 8'600, 9'500, 9'200};
      for (size_t i = 0; i < std::size(dps); ++i)
        hub.history().add(my_char, tries.front().npc, tries.front().boss, dps[i], 1'200'000, 80,
                          true, t - (30 - 2.5 * static_cast<double>(i)) * 86400);
    }
    // The raid's own kill was written first: the file is kept in the order the fights happened.
    std::vector<HistoryRow> rows = hub.history().rows();
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HistoryRow& a, const HistoryRow& b) { return a.t < b.t; });
    {
      std::ofstream out(hub.history().path(), std::ios::trunc);
      for (const HistoryRow& r : rows) out << r.to_json().dump(-1, ' ', false) << '\n';
    }

    // The best run of the hard dungeon, three bosses; then a run under way, ahead at the first
    // boss and behind at the second.
    hub.on_event(MapLoad{600110}, t);
    gallery_kill(hub, me, 9200, 2900003, t + 200, 20);
    gallery_kill(hub, me, 9201, 2900004, t + 480, 20);
    gallery_kill(hub, me, 9202, 2900005, t + 800, 20);
    hub.on_event(MapLoad{100100}, t + 900);
    t += 1000;
    hub.on_event(MapLoad{600110}, t);
    gallery_kill(hub, me, 9300, 2900003, t + 188, 20);
    gallery_kill(hub, me, 9301, 2900004, t + 505, 20);
    const double run_start = t;

    // Pings for half an hour and two stalls in the last ten minutes: the own line (a lost
    // segment before the pause) and the server's (only empty segments during it).
    const double end = run_start + 700;
    const FlowKey flow{{10, 0, 0, 5}, 7777, {192, 168, 1, 20}, 50123};
    for (double at = end - 1800; at <= end; at += 5) {
      const double ms = 38 + 9 * std::sin(at / 90) + (std::fmod(at, 300) < 5 ? 70 : 0);
      hub.lag().on_ping(static_cast<int64_t>(at * 1000 - ms) + DOTNET_EPOCH_MS, at);
    }
    const double mine_at = end - 420, server_at = end - 140;
    for (double at = end - 560; at <= end; at += 0.25) {
      if (at > mine_at && at < mine_at + 1.5) continue;
      if (at > server_at && at < server_at + 1.2) {
        hub.on_segment(flow, at, false, false);
        continue;
      }
      hub.on_segment(flow, at, true, std::fabs(at - (mine_at - 0.5)) < 0.1);
    }
    hub.on_event(PlayerInfo{9001, "Ayazgülü", false, 1001}, end);
    hub.meter().advance(end);

    ok &= write_panel(dir, "panel_progress_" + suffix + ".png",
                      Panel::open<ProgressWindow>(host(), hub));
    ok &= write_panel(dir, "panel_runs_" + suffix + ".png", Panel::open<RunsWindow>(host(), hub));
    ok &= write_panel(dir, "panel_session_" + suffix + ".png",
                      Panel::open<SessionWindow>(host(), hub));
    ok &= write_panel(dir, "panel_statcalc_" + suffix + ".png",
                      Panel::open<StatCalcWindow>(host(), hub));
    ok &= write_panel(dir, "panel_ping_" + suffix + ".png", Panel::open<PingWindow>(host(), hub));
  }
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);
  return ok;
}

// The demo raid replayed into a hub: its boss fight's report page and result card, and the four
// streaming pages over a checkered background, so their transparency shows.
bool write_outputs(const std::filesystem::path& dir) {
  if (!find_browser()) {
    std::fprintf(stderr,
                 "no Chromium-family browser on PATH: report, card and streaming pages "
                 "left out\n");
    return false;
  }
  std::string scratch =
      (std::filesystem::temp_directory_path() / "vantrel-gallery-out-XXXXXX").string();
  if (!::mkdtemp(scratch.data())) return false;
  const std::filesystem::path tmp = scratch;
  bool ok = true;
  {
    Hub hub(tmp, {}, /*live=*/false, /*voice=*/false);
    Pipeline pipeline(
        [&](const Event& e, double ts) { hub.on_event(e, ts); }, nullptr,
        [&](const FlowKey& k, double ts, bool d, bool l) { hub.on_segment(k, ts, d, l); });
    auto reader = PcapReader::from_bytes(
        synth::capture_bytes(synth::build_scenario("raid", 1), synth::FileFormat{}));
    PcapPacket pkt;
    while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
    std::shared_ptr<const Fight> boss;
    for (const FightListEntry& f : hub.meter().history())
      if (f.boss && !boss) boss = f.fight;
    if (!boss) {
      std::fprintf(stderr, "the demo raid has no boss fight\n");
      ok = false;
    } else {
      const auto page = tmp / "rapor.html";
      std::ofstream(page) << report_page::build(
          report_page::gather(hub.meter(), hub.analysis(), *boss, hub.now()));
      ok &= browser_shot(page, dir / "report_raid_tr.png", 1000, 2600);
      cards::Made card =
          cards::render(hub.meter().snapshot(boss.get(), Metric::DPS), tmp, std::nullopt, false);
      if (card.ok()) {
        std::filesystem::copy_file(card.path, dir / "card_raid_tr.png",
                                   std::filesystem::copy_options::overwrite_existing);
        std::printf("%s\n", (dir / "card_raid_tr.png").string().c_str());
      } else {
        std::fprintf(stderr, "card: %s\n", card.error.c_str());
        ok = false;
      }
    }
    auto server = obs_server::start(
        [&hub](ViewKind view) {
          return hub.state(view == ViewKind::AREA ? View::area_total() : View::live()).to_json();
        },
        0);
    if (!server) return false;
    const struct {
      const char* name;
      int w, h;
    } pages[] = {
        {"meter", 420, 320}, {"zamanlayici", 300, 260}, {"buff", 360, 200}, {"ping", 360, 80}};
    for (const auto& p : pages) {
      const auto wrapper = tmp / (std::string(p.name) + ".html");
      std::ofstream(wrapper) << fmt::format(
          "<!DOCTYPE html><html><body style=\"margin:0;background:repeating-conic-gradient("
          "#7a7a7a 0 25%,#b8b8b8 0 50%) 0 0/24px 24px\"><iframe src=\"http://127.0.0.1:{}/{}\" "
          "style=\"border:0;width:{}px;height:{}px\"></iframe></body></html>",
          server->port(), p.name, p.w, p.h);
      ok &= browser_shot(wrapper, dir / (std::string("obs_") + p.name + "_tr.png"), p.w, p.h);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(tmp, ec);
  return ok;
}

// Every kit icon at the sizes the overlay uses, in a row per scale (0.9, 1.0, 1.3), on the bar
// background: idle, hovered and accent colours, or (zoomed) one colour to judge the shapes.
bool write_icons(const std::filesystem::path& dir, const std::string& name, int zoom) {
  struct Use {
    std::string_view glyph;
    int size;
  };
  const Use uses[] = {{ICON_CLOSE, 9},    {ICON_LOCK, 9},  {ICON_UNLOCK, 9},
                      {ICON_SETTINGS, 9}, {ICON_BACK, 8},  {ICON_DOWN, 5},
                      {ICON_DOWN, 6},     {ICON_CHECK, 9}, {ICON_WATCHED, 8}};
  const double scales[] = {0.9, 1.0, 1.3};
  Canvas c;
  double y = 0, right = 0;
  {
    for (double sc : scales) {
      c.scale = sc * zoom;
      double h = c.s(30);
      c.rect(0, y, 4000, y + h, {.fill = std::string(SURFACE)});
      double x = c.s(14);
      for (const auto& u : uses) {
        for (auto col : {DIM, FG, ACCENT}) {
          c.icon(x, y + h / 2, u.glyph, c.font(F_ICON, u.size), std::string(col));
          x += c.s(24);
          if (zoom > 1) break;  // the shape is what the large rows are for
        }
        x += c.s(10);
      }
      right = std::max(right, x);
      y += h + 4;
    }
  }
  QImage img(static_cast<int>(right), static_cast<int>(y), QImage::Format_ARGB32);
  img.fill(QColor(QString::fromUtf8(BG.data(), BG.size())));
  {
    QPainter p(&img);
    paint(p, c);
  }
  auto path = dir / name;
  if (!img.save(QString::fromStdString(path.string()), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s %dx%d\n", path.string().c_str(), img.width(), img.height());
  return true;
}

QPixmap grab_menu(QMenu* m) {
  m->adjustSize();
  return m->grab();
}

// A menu, the sub-menu under `sub` beside it, and with `highlight` that sub-menu once more with
// its checked entry highlighted.
bool write_menu(const std::filesystem::path& dir, const std::string& name,
                const std::vector<MenuEntry>& entries, const std::string& sub,
                bool highlight = false) {
  QMenu* menu = build_menu(entries, nullptr);
  std::vector<QPixmap> shots{grab_menu(menu)};
  const auto actions = menu->actions();
  for (size_t i = 0; i < entries.size() && i < static_cast<size_t>(actions.size()); ++i) {
    QMenu* child = actions[static_cast<qsizetype>(i)]->menu();
    if (!child || entries[i].label != sub) continue;
    shots.push_back(grab_menu(child));
    if (!highlight) break;
    const auto& kids = entries[i].children;
    for (size_t k = 0; k < kids.size() && k < static_cast<size_t>(child->actions().size()); ++k)
      if (kids[k].checked) child->setActiveAction(child->actions()[static_cast<qsizetype>(k)]);
    shots.push_back(grab_menu(child));
    break;
  }
  int w = -8, h = 0;
  for (const auto& s : shots) {
    w += s.width() + 8;
    h = std::max(h, s.height());
  }
  QImage img(w, h, QImage::Format_ARGB32);
  img.fill(QColor(QString::fromUtf8(BG.data(), BG.size())));
  {
    QPainter p(&img);
    int x = 0;
    for (const auto& s : shots) {
      p.drawPixmap(x, 0, s);
      x += s.width() + 8;
    }
  }
  delete menu;
  auto path = dir / name;
  if (!img.save(QString::fromStdString(path.string()), "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.string().c_str());
    return false;
  }
  std::printf("%s %dx%d\n", path.string().c_str(), img.width(), img.height());
  return true;
}

// The history menu with 30 past fights and 20 areas, beside its areas sub-menu.
bool write_history_menu(const std::filesystem::path& dir, const std::string& name) {
  static const char* const targets[] = {"Kızıl Ejder Vraxis", "Gölge Muhafızı", "Taş Golem",
                                        "Orman Kurdu", "Balta Haydudu"};
  HistoryMenuInput in;
  for (int i = 0; i < 30; ++i) {
    FightListEntry f;
    f.target = targets[i % 5];
    f.boss = i % 5 < 2;
    f.killed = i % 5 == 0;
    f.start = 1'760'000'000 - i * 420.0;
    f.duration = 40 + (i * 37) % 300;
    f.total = 800'000 + (i * 1'234'567) % 9'000'000;
    in.fights.push_back(f);
  }
  for (int i = 0; i < 20; ++i) {
    AreaListEntry a;
    a.label = i % 2 ? "Dramata Yuvası" : "Ateş Tapınağı";
    a.fights = 3 + i % 7;
    a.start = 1'760'000'000 - i * 2400.0;
    a.total = 5'000'000 + i * 750'000;
    a.current = i == 0;
    in.areas.push_back(a);
  }
  in.clock = [](double ts) {
    int m = static_cast<int>(ts / 60) % (24 * 60);
    return fmt::format("{:02}:{:02}", m / 60, m % 60);
  };
  return write_menu(dir, name, history_menu(in), t("m_areas"));
}

// The context menu beside its size sub-menu, whose checked entry shows the check mark, and
// again with that entry highlighted.
bool write_context_menu(const std::filesystem::path& dir, const std::string& name) {
  ContextMenuInput in;
  in.version = "1.4.0";
  in.scale = 1.15;
  in.lang = lang();
  // Every feature present, so the menu is drawn whole; the windows sub-menu shows a check.
  const auto none = [] {};
  in.show_live = in.show_area = in.history = in.reset = in.close = none;
  in.card = in.open_cards = in.open_settings = none;
  in.mini_open = [](const std::string& key) { return key == "timers"; };
  in.toggle_mini = [](const std::string&) {};
  for (const char* key : {"report", "deaths", "progress", "runs", "session", "statcalc", "ping",
                          "mechanics", "dailies", "notify", "discord", "feedback", "perfmon"})
    in.panels[key] = none;
  in.export_report = in.open_doctor = in.open_perf = in.copy_obs = in.open_site = none;
  return write_menu(dir, name, context_menu(in), t("m_windows"), true);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-gallery OUT_DIR\n");
    return 2;
  }
  // The replayed state names skills and buffs from the sample game data, unless told otherwise.
  ::setenv("VANTREL_DATA", VANTREL_SAMPLE_DATA, /*overwrite=*/0);
  std::string screen;  // removed as soon as the platform has read it
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    // A tall virtual screen, so long menus are drawn whole instead of scrolled. A name of its
    // own, so runs side by side do not share it.
    std::string name =
        (std::filesystem::temp_directory_path() / "vantrel-gallery-screen-XXXXXX.json").string();
    const int fd = ::mkstemps(name.data(), 5);
    std::FILE* f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
    if (f) {
      std::fputs(R"({"screens": [{"name": "gallery", "x": 0, "y": 0, "width": 1920,)"
                 R"( "height": 1400, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})",
                 f);
      std::fclose(f);
      screen = name;
      qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screen).c_str());
    } else {
      if (fd >= 0) ::close(fd);
      qputenv("QT_QPA_PLATFORM", "offscreen");
    }
  }
  QApplication app(argc, argv);
  if (!screen.empty()) std::remove(screen.c_str());
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  bool ok = true;

  ok &= write_icons(dir, "icons.png", 1);
  ok &= write_icons(dir, "icons_x4.png", 4);

  set_lang("tr");
  {
    OverlayInput in;
    in.status = "st_listening";
    in.lag = lag(std::nullopt);
    ok &= write(dir, "waiting_tr.png", in);
  }
  ok &= write(dir, "boss_live_tr.png", live_boss(1.0));
  ok &= write(dir, "boss_live_tr_090.png", live_boss(0.9));
  ok &= write(dir, "boss_live_tr_130.png", live_boss(1.3));
  {
    OverlayInput in = live_boss(1.0);
    in.detail = in.fight->rows[2].id;
    in.class_rank = ClassRankLine{0.82, 37, "boss", in.fight->rows[2].cls};
    in.party_enabled = true;
    in.party = [](const std::string&) { return PartyLine{2'450'000, 55, "Sunucu-3"}; };
    in.lag = lag(31);
    in.hover = "btn:back";
    ok &= write(dir, "detail_own_tr.png", in);
  }
  ok &= write_minis(dir, "tr");
  ok &= write_history_menu(dir, "history_menu_tr.png");
  ok &= write_context_menu(dir, "context_menu_tr.png");

  set_lang("en");
  {
    OverlayInput in;
    in.kind = ViewKind::LIVE;
    in.metric = Metric::HPS;
    FightSnapshot dps = gallery::boss_fight(13, 0);
    dps.killed = true;
    dps.active = false;
    in.fight = gallery::heal_view(dps);
    in.status = "st_listening";
    in.lag = lag(112);
    in.note_at = 96;
    in.note = "Result card copied to the clipboard";
    in.now = 100;
    in.hover = "btn:metric";
    in.locked = true;
    ok &= write(dir, "killed_hps_en.png", in);
  }
  {
    // The area total: no badge, so its title has the badge's room as well.
    OverlayInput in = live_boss(1.0);
    in.kind = ViewKind::AREA;
    in.fight->target = "Area total · 2 fights · Fire Temple";
    in.fight->boss = false;
    in.target_hp.reset();
    in.record.reset();
    ok &= write(dir, "area_en.png", in);
  }
  {
    OverlayInput in = live_boss(1.0);
    in.detail = in.fight->rows[2].id;
    in.class_rank = ClassRankLine{0.82, 1234, "all", CharClass::SPIRITMASTER};
    in.lag = lag(31);
    in.report_link = true;
    ok &= write(dir, "detail_own_en.png", in);
  }
  ok &= write_context_menu(dir, "context_menu_en.png");
  ok &= write_minis(dir, "en");
  ok &= write_replayed(dir, "en");
  ok &= write_panels(dir, "en");
  set_lang("tr");
  ok &= write_panels(dir, "tr");
  ok &= write_outputs(dir);
  return ok ? 0 : 1;
}
