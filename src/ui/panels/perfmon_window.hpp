#pragma once
// The performance monitor side window: the game's frame rate and frame times, the machine's
// load, a frame-time graph, the reversible system tweaks and two cleanups. It keeps the monitor
// measuring while it is open; the tweaks are read and changed off the interface thread, one
// action at a time.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/settings.hpp"
#include "systools/sysmon.hpp"
#include "systools/tweaks.hpp"
#include "ui/kit.hpp"
#include "ui/panel.hpp"

namespace vantrel {

// The frame graph's scale: its top in ms and which of the 60 and 30 fps marks lie below it.
struct GraphScale {
  double top = 34.0;
  bool line60 = true, line30 = true;
};
GraphScale graph_scale(const std::vector<double>& frames);

// Frame times as a line with the 60 and 30 fps marks and the stutters in red; with fewer than
// two frame times, a centred "no data" text. Offsets are unscaled; fonts follow `scale`.
void draw_frame_graph(Canvas& c, int w, int h, const std::vector<double>& frames, double scale);

class PerfMonWindow : public Panel {
 public:
  static constexpr const char* KEY = "perfmon";
  static constexpr int WIDTH = 440;
  static constexpr const char* TWEAKS[] = {"power", "hags", "mouse", "mmcss"};
  // Registers "panel" with the monitor and starts reading the tweak states; `open_perf` opens
  // the performance doctor; `mangohud_folder` is where the frame-time logs are looked for.
  PerfMonWindow(PanelHost host, PerfMonitor& monitor, std::shared_ptr<Tweaks> tweaks,
                std::function<std::optional<double>()> ping, std::function<void()> open_perf,
                std::filesystem::path mangohud_folder);
  ~PerfMonWindow() override;

  // Once a second from the overlay: rebuilt unless an action runs.
  void tick() override;
  // Reads the tweak states again, then rebuilds.
  void load();
  // "apply" or "revert" a tweak, "dns" or "temp"; ignored while another action runs.
  void act(const std::string& what, const std::string& id = {});
  // Unregisters "panel" (the FPS strip may keep the monitor running), then closes.
  void close_panel() override;

  bool busy() const { return busy_; }
  const std::map<std::string, TweakState>& tweak_states() const { return states_; }

 protected:
  void build() override;

 private:
  void tweak_row(const char* id);

  PerfMonitor& monitor_;
  std::shared_ptr<Tweaks> tweaks_;
  std::function<std::optional<double>()> ping_;
  std::function<void()> open_perf_;
  std::filesystem::path mh_folder_;
  std::map<std::string, TweakState> states_;
  Json backup_ = Json::object();
  bool busy_ = false;
  bool registered_ = false;
};

}  // namespace vantrel
