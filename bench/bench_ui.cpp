// The overlay's redraw cost: building the display list of the busiest state (a 24-player boss
// fight with every head element and a note) and painting it into an image; and the whole
// interface tick of the overlay window over a hub holding an area of 200 fights.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <filesystem>
#include <memory>

#include "combat/gamedata.hpp"
#include "fixtures.hpp"
#include "hub/app.hpp"
#include "platform/fake/credentials.hpp"
#include "platform/platform.hpp"
#include "shell/i18n.hpp"
#include "ui/kit.hpp"
#include "ui/overlay.hpp"
#include "ui/overlay_draw.hpp"

using namespace vantrel;

namespace {

OverlayInput busiest() {
  OverlayInput in;
  in.kind = ViewKind::LIVE;
  in.fight = gallery::boss_fight(24, 18);
  in.status = "st_listening";
  in.record = RecordInfo{62'000, true};
  in.target_hp = 0.41;
  in.lag.ping = 52;
  in.lag.color = std::string(ping_color(52.0));
  in.lag.message = t("lag_high");
  in.lag.message_color = std::string(LAG_ORANGE);
  in.party_enabled = true;
  in.party = [](const std::string&) { return PartyLine{1'800'000, 50, "Sunucu-1"}; };
  in.hover = "row:1002";
  return in;
}

void BM_RenderList(benchmark::State& st) {
  OverlayInput in = busiest();
  Canvas c;
  size_t items = 0;
  for (auto _ : st) {
    auto r = render(c, in);
    benchmark::DoNotOptimize(r);
    items = c.size();
  }
  st.counters["items"] = static_cast<double>(items);
}
BENCHMARK(BM_RenderList)->Unit(benchmark::kMicrosecond);

// Every number changes between redraws, so their widths are measured afresh each time.
void BM_RenderListChanging(benchmark::State& st) {
  OverlayInput in = busiest();
  Canvas c;
  for (auto _ : st) {
    in.fight->dps += 100;
    for (auto& r : in.fight->rows) r.dps += 100;
    benchmark::DoNotOptimize(render(c, in));
  }
}
BENCHMARK(BM_RenderListChanging)->Unit(benchmark::kMicrosecond);

void BM_RenderDetail(benchmark::State& st) {
  OverlayInput in = busiest();
  in.detail = in.fight->rows[2].id;
  Canvas c;
  for (auto _ : st) benchmark::DoNotOptimize(render(c, in));
}
BENCHMARK(BM_RenderDetail)->Unit(benchmark::kMicrosecond);

void BM_Paint(benchmark::State& st) {
  OverlayInput in = busiest();
  Canvas c;
  auto r = render(c, in);
  QImage img(r.width, r.height, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : st) {
    QPainter p(&img);
    paint(p, c);
  }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMicrosecond);

// One area of 200 fights of 24 players (20 s each, six skills per player), the last one on a
// boss, replayed into a hub; and an overlay window over it that the benchmark ticks by hand.
class TickBench {
 public:
  static constexpr int FIGHTS = 200;
  static constexpr int PLAYERS = 24;

  TickBench() {
    dir_ = std::filesystem::temp_directory_path() / "vantrel-bench-ui";
    std::filesystem::create_directories(dir_);
    hub_ = std::make_unique<Hub>(dir_, LogFn{}, /*live=*/false, false);
    double ts = 1'760'000'000;
    for (int p = 0; p < PLAYERS; ++p)
      hub_->on_event(PlayerInfo{1000 + p, "Oyuncu" + std::to_string(p), p == 2, 1001}, ts);
    for (int f = 0; f < FIGHTS; ++f) {
      int64_t target = 50'000 + f;
      int64_t npc = f + 1 == FIGHTS ? 2900001 : 2200001 + f % 10;
      hub_->on_event(Spawn{target, npc, 5'000'000, 5'000'000}, ts);
      for (int sec = 0; sec < 20; ++sec) {
        for (int p = 0; p < PLAYERS; ++p) {
          Hit h;
          h.actor = 1000 + p;
          h.target = target;
          h.skill = 11020000 + 10000 * (sec % 6);
          h.damage = 1000 + 37 * p + sec;
          h.crit = (p + sec) % 4 == 0;
          hub_->on_event(h, ts + sec);
        }
      }
      ts += 20 + FIGHT_IDLE + 5;
    }
    OverlayConfig cfg;
    cfg.status = [] { return std::string("st_replay"); };
    cfg.settings_path = dir_ / "ayarlar.json";
    cfg.protector = std::make_shared<FakeCredentialProtector>();
    cfg.timers = false;
    cfg.pointer_inside = [] { return false; };
    overlay_ = std::make_unique<Overlay>(*hub_, cfg);
  }
  ~TickBench() {
    overlay_.reset();
    hub_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  Hub& hub() { return *hub_; }
  Overlay& overlay() { return *overlay_; }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Hub> hub_;
  std::unique_ptr<Overlay> overlay_;
};

TickBench& tick_bench() {
  static TickBench b;
  return b;
}

// The live view of the last (boss) fight.
void BM_OverlayTickLive(benchmark::State& st) {
  Overlay& o = tick_bench().overlay();
  for (auto _ : st) o.tick();
  auto snap = o.current_snap();
  st.counters["rows"] = snap ? static_cast<double>(snap->rows.size()) : 0;
  st.counters["fights"] = static_cast<double>(tick_bench().hub().meter().history().size());
}
BENCHMARK(BM_OverlayTickLive)->Unit(benchmark::kMicrosecond);

// The area view totals every fight of the area at each tick.
void BM_OverlayTickArea(benchmark::State& st) {
  Overlay& o = tick_bench().overlay();
  for (const MenuEntry& e : o.context_menu_entries(std::nullopt, QPoint()))
    if (e.label == t("m_area")) e.action();
  for (auto _ : st) o.tick();
  for (const MenuEntry& e : o.context_menu_entries(std::nullopt, QPoint()))
    if (e.label == t("m_live")) e.action();
}
BENCHMARK(BM_OverlayTickArea)->Unit(benchmark::kMicrosecond);

// The history menu's entries over 200 fights, built each time it opens.
void BM_HistoryMenuEntries(benchmark::State& st) {
  Overlay& o = tick_bench().overlay();
  for (auto _ : st) benchmark::DoNotOptimize(o.history_menu_entries());
}
BENCHMARK(BM_HistoryMenuEntries)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  // The sample game data beside the source tree, when the benchmark runs from its build folder.
  for (auto d = program_dir(); !d.empty() && d != d.root_path(); d = d.parent_path()) {
    if (std::filesystem::exists(d / "data" / "oyun_verisi.json.gz")) {
      set_data_dir(d / "data");
      break;
    }
  }
  set_lang("tr");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
