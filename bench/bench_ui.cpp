// The overlay's redraw cost: building the display list of the busiest state (a 24-player boss
// fight with every head element and a note) and painting it into an image.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "fixtures.hpp"
#include "shell/i18n.hpp"
#include "ui/kit.hpp"
#include "ui/overlay_draw.hpp"

using namespace vantrel;

namespace {

OverlayInput busiest() {
  OverlayInput in;
  in.kind = "live";
  in.snap = gallery::boss_fight(24, 18);
  in.status = "st_listening";
  in.record = RecordLine{62'000, true};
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
    in.snap->dps += 100;
    for (auto& r : in.snap->rows) r.dps += 100;
    benchmark::DoNotOptimize(render(c, in));
  }
}
BENCHMARK(BM_RenderListChanging)->Unit(benchmark::kMicrosecond);

void BM_RenderDetail(benchmark::State& st) {
  OverlayInput in = busiest();
  in.detail = in.snap->rows[2].id;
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

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  set_lang("tr");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
