#pragma once
// The two doctor windows: the connection doctor and the performance doctor. Borderless,
// always-on-top widget windows in the common look, each rebuilt in full from its state; every
// slow action runs on a worker thread and hands its result back to the interface thread.
// `ToolWindow` holds what the two share (head row, dragging, Escape, the workers). A closed one
// stays, hidden, until its workers have ended, since they write into the window itself.

#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.hpp"
#include "platform/systools.hpp"
#include "shell/i18n.hpp"
#include "shell/settings.hpp"
#include "systools/netdoctor.hpp"
#include "systools/perfdoctor.hpp"

class QLabel;
class QVBoxLayout;
class QHBoxLayout;

namespace vantrel {

class ToolWindow : public QWidget {
 public:
  // `closed` runs once, when the user closes the window.
  ToolWindow(QWidget* owner, double scale, LogFn log, std::function<void()> closed);
  ~ToolWindow() override;

  // Destroys the body and fills it anew.
  void build();
  // Hides the window at once; it goes once its workers have ended.
  void close_window();
  bool busy_workers() const;
  double sc() const { return sc_; }

 protected:
  virtual void fill(QVBoxLayout* body) = 0;
  // Runs `f` on a worker thread; `then` on the interface thread afterwards, unless closed.
  void work(const std::string& name, std::function<void(std::stop_token)> f,
            std::function<void()> then);
  // Runs `f` on the interface thread soon, unless the window is closed by then.
  void later(std::function<void()> f);

  int fs(double size) const;  // font points at the window's scale, at least 7
  QLabel* text(const std::string& s, std::string_view color, double size,
               std::string_view family = {}, int wrap = 0);
  QLabel* button(const std::string& s, std::string_view bg, std::string_view fg,
                 std::function<void()> click, double size = 8, int px = 10, int py = 3);
  void head(QVBoxLayout* body, const std::string& title);

  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

  const double sc_;
  const int pad_;
  LogFn log_;
  std::string msg_;

 private:
  std::function<void()> closed_;
  QWidget* body_ = nullptr;
  std::optional<QPoint> drag_;
  std::atomic<bool> gone_{false};
  mutable std::mutex workers_mu_;
  struct Worker {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Worker> workers_;
};

// Where the doctor windows read the game's connection and the line's other traffic.
struct NetContext {
  std::function<std::optional<std::string>()> server_ip, local_ip;
  std::function<std::optional<double>()> game_ping;   // the lag monitor's
  std::function<std::optional<double>()> other_rate;  // bytes per second, live mode only
};

class DoctorWindow : public ToolWindow {
 public:
  DoctorWindow(QWidget* owner, double scale, LogFn log, std::function<void()> closed,
               Settings& settings, std::function<void()> save, NetContext net,
               std::shared_ptr<NetTools> tools = system_net_tools());
  // Reads the adapter and the two settings on a worker; call once after construction.
  void load();
  void run();
  void toggle_tcp();
  void toggle_qos();

  bool running() const { return running_; }
  const std::optional<std::vector<Finding>>& results() const { return results_; }
  std::optional<bool> tcp_on() const { return tcp_on_; }
  std::optional<bool> qos_on() const { return qos_on_; }
  const std::string& message() const { return msg_; }

 protected:
  void fill(QVBoxLayout* body) override;

 private:
  Settings& settings_;
  std::function<void()> save_;
  NetContext net_;
  std::shared_ptr<NetTools> tools_;
  std::optional<std::vector<Finding>> results_;
  bool running_ = false;
  std::optional<bool> tcp_on_, qos_on_;
  bool acting_ = false;
};

class PerfWindow : public ToolWindow {
 public:
  PerfWindow(QWidget* owner, double scale, LogFn log, std::function<void()> closed,
             std::filesystem::path backup_dir, PerfHost host);
  void load();
  void act(const std::string& what, const std::string& id);  // "apply", "revert", "restore"
  void apply_all();
  const std::vector<CheckItem>& items() const { return items_; }
  const std::string& message() const { return msg_; }

 protected:
  void fill(QVBoxLayout* body) override;

 private:
  std::shared_ptr<PerfDoctor> doctor_;
  std::vector<CheckItem> items_;
  bool game_running_ = false;
  bool acting_ = false;
};

}  // namespace vantrel
