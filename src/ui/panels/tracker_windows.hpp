#pragma once
// The side windows of the trackers: the dungeon run timer with its splits against the best run,
// the session summary with its card, the stat calculator's form and ranking, and the ping and
// stall history. Each draws from a model of the tracker's view; the overlay refreshes the runs,
// session and ping windows every two seconds, and a window whose model is unchanged stays as
// it is.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "combat/statcalc.hpp"
#include "trackers/lag.hpp"
#include "trackers/runs.hpp"
#include "trackers/session.hpp"
#include "ui/panel.hpp"
#include "ui/panels/fight_windows.hpp"

class QLineEdit;

namespace vantrel {

class Hub;

inline constexpr size_t RUNS_PBS_SHOWN = 10;
inline constexpr size_t RUNS_RECENT_SHOWN = 8;
inline constexpr size_t SESSION_RUNS_SHOWN = 6;
inline constexpr std::array<double, 3> PING_SPANS = {600, 1800, 3600};
inline constexpr double PING_SPAN_DEFAULT = 1800;

// A split's difference to the best run: "-3.4s" in GOOD when ahead or equal, "+2.3s" in BAD
// when behind, empty in FAINT without one.
std::pair<std::string, std::string_view> delta_text(std::optional<double> delta);

struct TextLine {
  std::string left, right;
  std::string_view left_color = FG, right_color = FG;
  bool operator==(const TextLine&) const = default;
};

struct RunsModel {
  struct Live {
    std::string name;
    std::string line;
    struct Row {
      bool done = false;  // a split made; else one still to come
      std::string left, time, delta;
      std::string_view delta_color = FAINT;
      bool operator==(const Row&) const = default;
    };
    std::vector<Row> rows;  // none: waiting for the first boss
    bool operator==(const Live&) const = default;
  };
  std::optional<Live> live;
  std::vector<TextLine> pbs, recent;
  bool operator==(const RunsModel&) const = default;
};
RunsModel runs_model(const RunsView& v);

struct SessionModel {
  std::string name;
  std::vector<TileModel> tiles;
  std::optional<std::string> best;
  std::vector<TextLine> runs;  // the latest six, in the order they were made
  bool operator==(const SessionModel&) const = default;
};
SessionModel session_model(const SessionView& v, const std::string& char_name);

// The shortest form with at most six significant digits (30, 12.5).
std::string short_number(double v);
// A field's text as a number: a comma is a decimal point, an empty field is 0; nothing when it
// is not a number.
std::optional<double> parse_field(std::string_view text);
// The stored "statcalc" object over the defaults: known keys only.
std::pair<statcalc::Values, statcalc::Values> load_statcalc(const SettingsSection& settings);
void store_statcalc(SettingsSection& settings, const statcalc::Values& stats,
                    const statcalc::Values& env);

struct GainModel {
  bool need_attack = true;
  struct Bar {
    std::string left, right;
    double fraction = 0;
    bool positive = false;
    bool operator==(const Bar&) const = default;
  };
  std::vector<Bar> bars;
};
GainModel gain_model(const statcalc::Values& stats, const statcalc::Values& env);

struct PingModel {
  std::vector<std::pair<std::string, bool>> tabs;
  bool none = true;
  std::string info;
  LagHistory history;
  bool operator==(const PingModel& o) const;
};
PingModel ping_model(const LagHistory& h, double span);

class RunsWindow : public Panel {
 public:
  static constexpr const char* KEY = "runs";
  static constexpr int WIDTH = 400;
  RunsWindow(PanelHost host, Hub& hub);
  const RunsModel& model() const { return model_; }
  // Rebuilds only while a run is under way.
  void tick() override;

 protected:
  void build() override;

 private:
  void line(const TextLine& l, std::string_view family_right);
  Hub& hub_;
  RunsModel model_;
};

class SessionWindow : public Panel {
 public:
  static constexpr const char* KEY = "session";
  static constexpr int WIDTH = 420;
  SessionWindow(PanelHost host, Hub& hub);
  const SessionModel& model() const { return model_; }
  void tick() override;
  // Makes the session card on a worker; the outcome shows in the footer.
  void make_card();

 protected:
  void build() override;

 private:
  SessionModel current_() const;
  Hub& hub_;
  SessionModel model_;
};

class StatCalcWindow : public Panel {
 public:
  static constexpr const char* KEY = "statcalc";
  static constexpr int WIDTH = 460;
  StatCalcWindow(PanelHost host, Hub& hub);

  const statcalc::Values& stats() const { return stats_; }
  const statcalc::Values& env() const { return env_; }
  const GainModel& result() const { return result_; }
  bool from_game_offered() const { return from_game_; }
  // The text entry of a key, for tests.
  QLineEdit* field(std::string_view key) const;

  void calculate();
  void fill_from_fight();
  void fill_from_game();

 protected:
  void build() override;

 private:
  // Takes every field's number; false when one was not a number (it keeps its old value).
  bool collect_();
  void grid_(const statcalc::Values& values, std::span<const statcalc::KeyDefault> keys);

  Hub& hub_;
  statcalc::Values stats_, env_;
  std::vector<std::pair<std::string, QLineEdit*>> fields_;
  GainModel result_;
  bool from_game_ = false;
};

class PingWindow : public Panel {
 public:
  static constexpr const char* KEY = "ping";
  static constexpr int WIDTH = 460;
  PingWindow(PanelHost host, Hub& hub);
  const PingModel& model() const { return model_; }
  double span() const { return span_; }
  void select(size_t tab);
  void tick() override;

 protected:
  void build() override;

 private:
  Hub& hub_;
  double span_ = PING_SPAN_DEFAULT;
  PingModel model_;
};

}  // namespace vantrel
