// vantrel-gallery OUT_DIR: draws the overlay offscreen in its typical states and writes one PNG
// per state, to look at the drawing without a desktop.

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <filesystem>
#include <string>

#include "fixtures.hpp"
#include "shell/i18n.hpp"
#include "ui/kit.hpp"
#include "ui/overlay_draw.hpp"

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
  in.kind = "live";
  in.scale = scale;
  in.snap = gallery::boss_fight(13, 15);
  in.status = "st_listening";
  in.record = RecordLine{62'000, false};
  in.target_hp = 0.385;
  in.lag = lag(48, t("lag_high"));
  in.now = 100;
  return in;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-gallery OUT_DIR\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  bool ok = true;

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
    in.detail = in.snap->rows[2].id;
    in.class_rank = ClassRankLine{0.82, 37, "boss", in.snap->rows[2].cls};
    in.party_enabled = true;
    in.party = [](const std::string&) { return PartyLine{2'450'000, 55, "Sunucu-3"}; };
    in.lag = lag(31);
    in.hover = "btn:report";
    ok &= write(dir, "detail_own_tr.png", in);
  }

  set_lang("en");
  {
    OverlayInput in;
    in.kind = "live";
    in.metric = "hps";
    FightSnapshot dps = gallery::boss_fight(13, 0);
    dps.killed = true;
    dps.active = false;
    in.snap = gallery::heal_view(dps);
    in.status = "st_listening";
    in.lag = lag(112);
    in.note_at = 96;
    in.note = "Result card copied to the clipboard";
    in.now = 100;
    in.hover = "btn:metric";
    ok &= write(dir, "killed_hps_en.png", in);
  }
  return ok ? 0 : 1;
}
