// vantrel-gallery OUT_DIR: draws the overlay offscreen in its typical states and writes one PNG
// per state, to look at the drawing without a desktop.

#include <fmt/format.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fixtures.hpp"
#include "shell/i18n.hpp"
#include "ui/kit.hpp"
#include "ui/overlay_draw.hpp"
#include "ui/overlay_menu.hpp"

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
  QMenu* menu = build_menu(history_menu(in), nullptr);
  QMenu* areas = nullptr;
  for (QAction* a : menu->actions())
    if (a->menu()) areas = a->menu();
  menu->adjustSize();
  QPixmap left = menu->grab();
  QPixmap right;
  if (areas) {
    areas->adjustSize();
    right = areas->grab();
  }
  QImage img(left.width() + right.width() + 8, std::max(left.height(), right.height()),
             QImage::Format_ARGB32);
  img.fill(QColor(QString::fromUtf8(BG.data(), BG.size())));
  {
    QPainter p(&img);
    p.drawPixmap(0, 0, left);
    if (!right.isNull()) p.drawPixmap(left.width() + 8, 0, right);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vantrel-gallery OUT_DIR\n");
    return 2;
  }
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
    in.hover = "btn:back";
    ok &= write(dir, "detail_own_tr.png", in);
  }
  ok &= write_history_menu(dir, "history_menu_tr.png");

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
