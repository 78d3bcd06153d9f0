/*
 * Drives the connection doctor and the performance window as a user would, by clicking their
 * labels, with fakes in place of the system. The windows load and apply in the background, so each
 * step is followed by settle(), which runs the event loop until the expected state is reached. The
 * doctor test follows a TCP route change from its backup to its return, and the performance test
 * works on a settings file in a temporary directory.
 */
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

// Text in a hidden section does not count. isHidden() is used because it looks at the parent's own
// hidden flag, so labels are found even if the window itself is not on screen.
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

// Sends only the press, without a release, so the labels must act on the press. A missing label
// fails here and ends this function, but the calling test goes on.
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
    // Results from background work reach the window through the event loop; a plain sleep would
    // wait out the limit without them.
    QApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One more pass, so that updates queued at the moment the condition came true are handled too.
  QApplication::processEvents();
  return true;
}

// Keeps the route as one text that switching edits, the way a real route entry would change. The
// mutex covers the route and the backups, which are touched both from the window's background work
// and from the test.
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
    // The state is read back from the route text itself, so a switch counts only if it changed the
    // route.
    return {true, route, route.find("quickack 1") != std::string::npos};
  }
  NetChange set_quickack(const std::string&, bool on,
                         const std::optional<std::string>& old) override {
    std::lock_guard lock(mu);
    if (on) {
      route += " quickack 1";
    } else {
      // Records exactly what the window returned, so the test can tell a real backup from the
      // fallback route on the next line.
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
  // Empty stands for no game connection. The context reads it through a reference, so setting it
  // later connects the same window.
  std::optional<std::string> server;
  auto net = std::make_shared<FakeNet>();
  int saves = 0;
  NetContext ctx;
  ctx.server_ip = [&] { return server; };
  ctx.local_ip = [] { return std::optional<std::string>("192.168.1.2"); };
  ctx.game_ping = [] { return std::optional<double>(60.0); };
  bool closed = false;
  // Not owned by the test: closing the window deletes it, which the end of the test checks.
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
  // The game's 60 ms minus the 20 ms to the network's edge leaves 40 ms for the rest of the way.
  EXPECT_TRUE(shows(*w, t("nd_far", {{"game", "60"}, {"edge", "20"}, {"rest", "40"}})));

  // On: the route before the change is the backup. Off: it is handed back.
  std::vector<QLabel*> offs;
  for (QLabel* l : w->findChildren<QLabel*>())
    if (l->text().toStdString() == t("nd_off") && !l->parentWidget()->isHidden()) offs.push_back(l);
  // TCP and QoS both start switched off, and the TCP switch is the first of the two.
  ASSERT_EQ(offs.size(), 2u);
  click(offs[0]);
  ASSERT_TRUE(settle([&] { return w->tcp_on() == true; }));
  EXPECT_EQ(w->message(), t("nd_changed"));
  EXPECT_EQ(saves, 1);
  // The backup must hold the route without "quickack 1", since switching off puts back precisely
  // this text.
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
  // Becomes null when the window is destroyed. It can still be set after Escape because the
  // deletion is deferred.
  QPointer<DoctorWindow> gone(w);
  EXPECT_TRUE(settle([&] {
    // Deferred deletions have to be sent explicitly, since processEvents() alone does not carry
    // them out outside a running event loop.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return gone.isNull();
  }));
}

// Lists no processes, so the window sees the game as not running.
class NoGame : public ProcessSource {
 public:
  std::vector<ProcessEntry> procs;
  std::vector<ProcessEntry> list() override { return procs; }
};

TEST(PerfWindow, ApplyAllSkipsTheHeavyItem) {
  const std::filesystem::path dir = test::make_temp_dir("perfwin");
  const auto cfg = dir / "pfx/drive_c/users/steamuser/AppData/Local/AION2/Saved/Config/Windows";
  std::filesystem::create_directories(cfg);
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before the window reads it.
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
  // The message alone is not enough: the items checked below are read once the restore choice is
  // on show as well.
  ASSERT_TRUE(settle([&] { return shows(*w, t("pf_restore_all")); }));
  auto item = [&](const std::string& id) {
    for (const auto& i : w->items())
      if (i.id == id) return i;
    // An unknown id gives a default item instead of ending the test.
    return CheckItem{};
  };
  EXPECT_TRUE(item("vsync").fixed);
  EXPECT_TRUE(item("fps_cap").fixed);
  // The heavy item can be fixed, but "apply all" leaves it for the user to choose on its own.
  EXPECT_FALSE(item("heavy").fixed);
  EXPECT_TRUE(item("heavy").can_fix);
  // The window goes before the directory that its backups and settings file live in.
  delete w;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
