#include "ui/tool_windows.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/fake/clock.hpp"
#include "support/files.hpp"

namespace vantrel {
namespace {

std::vector<std::string> texts(const QWidget& w) {
  std::vector<std::string> out;
  for (QLabel* l : w.findChildren<QLabel*>())
    if (l->isVisibleTo(&w) || !l->parentWidget()->isHidden())
      out.push_back(l->text().toStdString());
  return out;
}

bool shows(const QWidget& w, const std::string& s) {
  for (QLabel* l : w.findChildren<QLabel*>())
    if (l->text().toStdString() == s && !l->parentWidget()->isHidden()) return true;
  return false;
}

QLabel* label(const QWidget& w, const std::string& s) {
  for (QLabel* l : w.findChildren<QLabel*>())
    if (l->text().toStdString() == s && !l->parentWidget()->isHidden()) return l;
  return nullptr;
}

void click(QLabel* l) {
  ASSERT_TRUE(l);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), l->mapToGlobal(QPointF(2, 2)),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(l, &press);
}

// Runs the event loop until `pred` holds, with a generous limit.
template <class P>
bool settle(P pred, double limit_s = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit_s);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  QApplication::processEvents();
  return true;
}

class FakeNet : public NetTools {
 public:
  std::mutex mu;
  std::string route = "default via 192.168.1.1 dev eth0";
  std::vector<std::optional<std::string>> handed_back;  // the backups given to "off"
  bool qos = false;

  std::optional<NetAdapter> adapter_for(const std::string&, const std::string&) override {
    return NetAdapter{"eth0", "", "1 Gbps", "eth0", false, std::nullopt};
  }
  std::vector<RouteHop> traceroute(const std::string&) override {
    return {{1, 1.0, "192.168.1.1"}, {2, 9.0, "203.0.113.1"}};
  }
  PingRun ping(const std::string&, int n) override {
    return {n, std::vector<double>(size_t(n), 20)};
  }
  QuickAckState quickack(const std::string&) override {
    std::lock_guard lock(mu);
    return {true, route, route.find("quickack 1") != std::string::npos};
  }
  NetChange set_quickack(const std::string&, bool on,
                         const std::optional<std::string>& old) override {
    std::lock_guard lock(mu);
    if (on) {
      route += " quickack 1";
    } else {
      handed_back.push_back(old);
      route = old.value_or("default via 192.168.1.1 dev eth0");
    }
    return {true, AdminRun::RAN, ""};
  }
  std::optional<bool> qos_state() override { return qos; }
  NetChange set_qos(bool on, const std::vector<std::string>&) override {
    qos = on;
    return {true, AdminRun::RAN, ""};
  }
};

TEST(DoctorWindow, RunsTheDiagnosisAndSwitchesTcpWithItsBackup) {
  Settings settings;
  std::optional<std::string> server;
  auto net = std::make_shared<FakeNet>();
  int saves = 0;
  NetContext ctx;
  ctx.server_ip = [&] { return server; };
  ctx.local_ip = [] { return std::optional<std::string>("192.168.1.2"); };
  ctx.game_ping = [] { return std::optional<double>(60.0); };
  bool closed = false;
  auto* w = new DoctorWindow(
      nullptr, 1.0, {}, [&] { closed = true; }, settings, [&] { ++saves; }, ctx, net);
  w->build();
  w->load();
  EXPECT_TRUE(settle([&] { return w->qos_on().has_value(); }));
  EXPECT_TRUE(shows(*w, "—"));  // no results yet

  // No game connection (a replay): the test and the TCP switch refuse.
  click(label(*w, t("nd_run")));
  EXPECT_EQ(w->message(), t("nd_no_game"));
  EXPECT_TRUE(shows(*w, t("nd_no_game")));

  server = "198.51.100.2";
  click(label(*w, t("nd_run")));
  EXPECT_TRUE(w->running());
  EXPECT_TRUE(shows(*w, t("nd_running")));
  ASSERT_TRUE(settle([&] { return !w->running(); }));
  ASSERT_TRUE(w->results());
  EXPECT_TRUE(shows(*w, t("nd_cable", {{"speed", "1 Gbps"}})));
  EXPECT_TRUE(shows(*w, t("nd_far", {{"game", "60"}, {"edge", "20"}, {"rest", "40"}})));

  // On: the route before the change is the backup. Off: it is handed back.
  std::vector<QLabel*> offs;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->text().toStdString() == t("nd_off") && !l->parentWidget()->isHidden()) offs.push_back(l);
  ASSERT_EQ(offs.size(), 2u);
  click(offs[0]);
  ASSERT_TRUE(settle([&] { return w->tcp_on() == true; }));
  EXPECT_EQ(w->message(), t("nd_changed"));
  EXPECT_EQ(saves, 1);
  Json backup = settings.root().read([](const Json& d) { return d.value("tcp_backup", Json()); });
  EXPECT_EQ(backup["route"], "default via 192.168.1.1 dev eth0");
  click(label(*w, t("nd_on")));
  ASSERT_TRUE(settle([&] { return w->tcp_on() == false; }));
  {
    std::lock_guard lock(net->mu);
    ASSERT_EQ(net->handed_back.size(), 1u);
    EXPECT_EQ(net->handed_back[0], "default via 192.168.1.1 dev eth0");
  }
  w->toggle_qos();
  ASSERT_TRUE(settle([&] { return w->qos_on() == true; }));

  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(w, &esc);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(w->isVisible());
  QPointer<DoctorWindow> gone(w);
  EXPECT_TRUE(settle([&] {
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone.isNull();
  }));
}

TEST(FrameGraph, ScaleAndReferenceLines) {
  auto g = graph_scale(std::vector<double>(100, 7.0));
  EXPECT_EQ(g.top, 34.0);
  EXPECT_TRUE(g.line60 && g.line30);
  std::vector<double> spike(100, 7.0);
  spike[50] = 60.0;
  g = graph_scale(spike);
  EXPECT_NEAR(g.top, 69.0, 1e-9);
  EXPECT_TRUE(is_jank(60.0, (99 * 7.0 + 60.0) / 100));
}

class StubPower : public PowerProfiles {
 public:
  std::atomic<int> sets{0};
  std::string now = "performance";
  std::optional<std::string> unavailable() override { return std::nullopt; }
  std::optional<std::string> current() override { return now; }
  std::vector<std::string> list() override { return {"balanced", "performance"}; }
  Done set(const std::string& p) override {
    ++sets;
    now = p;
    return {true, ""};
  }
};

class NoStore : public ValueStore {
 public:
  std::optional<std::string> unavailable() override { return "Windows registry"; }
  StoredValue get(const std::string&, const std::string&) override { return {}; }
  Done set(const std::string&, const std::string&, const std::string&,
           const std::string&) override {
    return {false, "unavailable"};
  }
  void del(const std::string&, const std::string&) override {}
};

TEST(PerfMonWindow, MissingSourceUnavailableRowsAndOneActionAtATime) {
  const std::filesystem::path dir = test::make_temp_dir("perfmon");
  auto clock = std::make_shared<FakeClock>();
  PerfMonitor mon({}, clock,
                  [clock] { return std::make_unique<FpsReader>(nullptr, clock, LogFn{}); });
  auto power = std::make_shared<StubPower>();
  TweakHost host;
  host.store = [](const std::string&) { return std::make_shared<NoStore>(); };
  host.pointer_targets = [](std::string* why) {
    if (why) *why = "no pointer setting";
    return std::vector<PointerTarget>{};
  };
  host.power = power;
  host.clock = clock;
  auto tweaks = std::make_shared<Tweaks>(dir / "sistem_yedek.json", GamesFn{}, host);
  bool perf_opened = false;
  auto* w = new PerfMonWindow(
      nullptr, 1.0, {}, {}, mon, tweaks, [] { return std::nullopt; }, [&] { perf_opened = true; },
      "/home/p/mangologs");
  EXPECT_TRUE(mon.active());
  w->build();
  w->load();
  ASSERT_TRUE(settle([&] { return !w->tweak_states().empty() && mon.snapshot().sampled; }));
  w->build();
  QApplication::processEvents();

  EXPECT_TRUE(shows(*w, t("pm_no_mh", {{"dir", "/home/p/mangologs"}})));
  int dashes = 0;
  for (const auto& s : texts(*w)) dashes += s == "—";
  EXPECT_GE(dashes, 5);  // FPS, 1% LOW, frame time, ping, GPU: nothing measured
  EXPECT_TRUE(shows(*w, t("pm_gpu_na")));
  // The power profile is on without a backup: a check mark, no button. The registry rows say
  // why they cannot be changed here and offer nothing.
  EXPECT_TRUE(shows(*w, "✓"));
  const std::string hags = t("pm_tw_hags") + "  ·  " + t("pm_restart_pc") + "\n" +
                           t("pm_unavailable", {{"why", "Windows registry"}});
  EXPECT_TRUE(shows(*w, hags)) << ::testing::PrintToString(texts(*w));
  EXPECT_FALSE(shows(*w, t("pf_fix")));

  power->now = "balanced";
  w->load();
  ASSERT_TRUE(settle([&] { return shows(*w, t("pf_fix")); }));
  QLabel* fix = label(*w, t("pf_fix"));
  click(fix);
  EXPECT_TRUE(w->busy());
  w->act("apply", "power");  // a second click while the first runs is ignored
  ASSERT_TRUE(settle([&] { return !w->busy(); }));
  EXPECT_EQ(power->sets.load(), 1);
  EXPECT_EQ(w->message(), t("pm_on"));
  ASSERT_TRUE(shows(*w, t("pf_undo")));
  click(label(*w, t("pf_undo")));
  ASSERT_TRUE(settle([&] { return !w->busy(); }));
  EXPECT_EQ(power->now, "balanced");
  EXPECT_EQ(w->message(), t("pm_off"));

  click(label(*w, t("m_perf")));
  EXPECT_TRUE(perf_opened);
  delete w;
  EXPECT_FALSE(mon.active());
  // The applied and undone tweak leaves an empty backup behind.
  EXPECT_EQ(Json::parse(test::slurp(dir / "sistem_yedek.json")), Json::object());
  std::filesystem::remove_all(dir);
}

TEST(PerfMonWindow, ShowsThisMachinesProcessorAndMemoryLoad) {
  PerfMonitor mon({}, real_clock(),
                  [] { return std::make_unique<FpsReader>(nullptr, real_clock(), LogFn{}); });
  const std::filesystem::path dir = test::make_temp_dir("perfmon");
  auto tweaks = std::make_shared<Tweaks>(dir / "sistem_yedek.json");
  auto* w = new PerfMonWindow(
      nullptr, 1.0, {}, {}, mon, tweaks, [] { return std::nullopt; }, {}, "/tmp");
  ASSERT_TRUE(settle([&] { return mon.snapshot().cpu.has_value(); }));  // the second sample
  w->build();
  auto tile = [&](const char* caption) {
    auto* l = w->findChild<QLabel*>(QString("tile:") + caption);
    return l ? l->text().toStdString() : std::string("<none>");
  };
  for (const char* c : {"CPU", "RAM"}) {
    const std::string v = tile(c);
    EXPECT_NE(v, "—") << c;
    EXPECT_TRUE(v.ends_with("%")) << c << ": " << v;
  }
  delete w;
  std::filesystem::remove_all(dir);
}

class NoGame : public ProcessSource {
 public:
  std::vector<ProcessEntry> procs;
  std::vector<ProcessEntry> list() override { return procs; }
};

TEST(PerfWindow, ApplyAllSkipsTheHeavyItem) {
  const std::filesystem::path dir = test::make_temp_dir("perfwin");
  const auto cfg = dir / "pfx/drive_c/users/steamuser/AppData/Local/AION2/Saved/Config/Windows";
  std::filesystem::create_directories(cfg);
  std::ofstream(cfg / "GameUserSettings.ini")
      << "[/Script/Engine.GameUserSettings]\nbUseVSync=True\n\n[ScalabilityGroups]\n"
         "sg.ShadowQuality=4\n";
  PerfHost host;
  auto procs = std::make_shared<NoGame>();
  host.processes = procs;
  host.load_prefix = [&] { return std::optional<std::filesystem::path>(dir / "pfx"); };
  host.refresh_rate = [] { return std::optional<double>(60); };
  host.clock = std::make_shared<FakeClock>();
  auto* w = new PerfWindow(nullptr, 1.0, {}, {}, dir / "yedekler", host);
  w->build();
  w->load();
  ASSERT_TRUE(settle([&] { return !w->items().empty(); }));
  EXPECT_TRUE(shows(*w, t("pf_gpu_na")));
  click(label(*w, t("pf_all")));
  ASSERT_TRUE(settle([&] { return w->message() == t("pf_applied"); }));
  ASSERT_TRUE(settle([&] { return shows(*w, t("pf_restore_all")); }));
  auto item = [&](const std::string& id) {
    for (const auto& i : w->items())
      if (i.id == id) return i;
    return CheckItem{};
  };
  EXPECT_TRUE(item("vsync").fixed);
  EXPECT_TRUE(item("fps_cap").fixed);
  EXPECT_FALSE(item("heavy").fixed);
  EXPECT_TRUE(item("heavy").can_fix);
  delete w;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
