#pragma once
// The analysis windows of one fight and of the player's deaths and progress: the fight report
// (activity, the cast timeline, buff uptime, cooldown use, skill counts, export and share), the
// recap of a death, and the DPS of a boss over the player's attempts. Each draws from a model
// made of what the hub holds when the window is built.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "combat/analysis.hpp"
#include "combat/meter.hpp"
#include "platform/platform.hpp"
#include "trackers/history.hpp"
#include "ui/panel.hpp"

namespace vantrel {

class Hub;

inline constexpr size_t REPORT_UPTIME_BARS = 8;
inline constexpr size_t REPORT_COOLDOWN_BARS = 8;
inline constexpr size_t REPORT_SKILL_BARS = 10;
inline constexpr double IDLE_TIP_SEC = 3.0;
inline constexpr size_t DEATH_TABS = 6;
inline constexpr size_t DEATH_ROWS_SHOWN = 14;
inline constexpr size_t PROGRESS_TABS = 6;

struct BarModel {
  std::string name;
  double fraction = 0;
  std::string value;
  std::string color;
  bool operator==(const BarModel&) const = default;
};

struct TileModel {
  std::string value, caption;
  std::string_view color = FG;
  bool operator==(const TileModel&) const = default;
};

struct FightReportModel {
  std::shared_ptr<const Fight> fight;  // none: nothing to show
  std::string subtitle;
  std::string_view subtitle_color = DIM;
  bool casts = false;  // false: only the export button
  std::vector<TileModel> tiles;
  std::optional<std::string> tip;
  std::vector<std::pair<double, int64_t>> timeline;
  double duration = 0;
  std::vector<BarModel> uptime, cooldowns, skills;
};

// The activity tile's colour: GOOD from 0.9, ACCENT from 0.75, else BAD.
std::string_view activity_color(double active);
// `fight`, else the meter's live fight at this moment.
FightReportModel fight_report_model(const Meter& meter, const Analysis& analysis,
                                    std::shared_ptr<const Fight> fight, double now);

struct DeathModel {
  bool none = true;
  std::vector<std::pair<std::string, bool>> tabs;  // the newest six; true: shown
  DeathReport shown;
  std::string total;
  std::string killer;
  std::vector<std::string> top;
  struct Row {
    std::string time, who, amount;
    bool crit = false;
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;  // the last 14, oldest first
};

// `reports` newest first; the selected one is shown, else the newest.
DeathModel death_model(const std::vector<DeathReport>& reports,
                       const std::optional<DeathReport>& selected);

struct ProgressModel {
  bool none = true;
  std::vector<BossTries> bosses;
  std::optional<int64_t> selected;  // npc
  std::vector<std::pair<std::string, bool>> tabs;
  std::string info;
  std::string_view info_color = GOOD;
  std::vector<double> values;  // every attempt's DPS, oldest first
  double best = 0;
  std::string first_date, last_date;  // "MM-DD" of the first and last shown attempt
};

// The player's bosses (everyone's when the player has none); `selected` stays while listed.
ProgressModel progress_model(const History& history, const std::string& my_char,
                             std::optional<int64_t> selected);

class FightReportWindow : public Panel {
 public:
  static constexpr const char* KEY = "report";
  static constexpr int WIDTH = 420;
  FightReportWindow(PanelHost host, Hub& hub, std::shared_ptr<const Fight> fight,
                    std::shared_ptr<CredentialProtector> protector);

  const FightReportModel& model() const { return model_; }
  void export_report();
  void share_report();

 protected:
  void build() override;

 private:
  void bar(const BarModel& b);

  Hub& hub_;
  std::shared_ptr<const Fight> fight_;
  std::shared_ptr<CredentialProtector> protector_;
  FightReportModel model_;
};

class DeathWindow : public Panel {
 public:
  static constexpr const char* KEY = "deaths";
  static constexpr int WIDTH = 400;
  DeathWindow(PanelHost host, Hub& hub, std::optional<DeathReport> report);

  const DeathModel& model() const { return model_; }
  void select(size_t tab);

 protected:
  void build() override;

 private:
  Hub& hub_;
  std::optional<DeathReport> selected_;
  std::vector<DeathReport> reports_;
  DeathModel model_;
};

class ProgressWindow : public Panel {
 public:
  static constexpr const char* KEY = "progress";
  static constexpr int WIDTH = 460;
  ProgressWindow(PanelHost host, Hub& hub);

  const ProgressModel& model() const { return model_; }
  void select(size_t tab);

 protected:
  void build() override;

 private:
  Hub& hub_;
  std::optional<int64_t> selected_;
  ProgressModel model_;
};

}  // namespace vantrel
