#pragma once
// The small question window the overlay opens for each capture mark: what was done (gathering,
// crafting, other), which item, how many, and for crafting how it went. Its answers go into the
// mark's line of the marker file. It takes the keyboard from the game while it is open and gives
// it back to the window that had it when it closes.

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "ui/marker.hpp"

class QLabel;
class QLineEdit;
class QHBoxLayout;

namespace vantrel {

inline constexpr std::array<std::string_view, 3> KINDS = {"gather", "craft", "other"};
inline constexpr std::array<std::string_view, 3> RESULTS = {"ok", "great", "fail"};
inline constexpr size_t MARKER_RECENT_KEPT = 8;
inline constexpr size_t MARKER_RECENT_SHOWN = 5;
inline constexpr int MARKER_FOCUS_DELAY_MS = 30;

// What the dialog needs from the overlay that opens it.
struct MarkerDialogHost {
  Settings* settings = nullptr;  // marker_last and marker_recent live there
  std::function<void()> save;    // writes the settings file
  std::function<void(std::string)> note;
  QWidget* owner = nullptr;  // the overlay: the dialog opens beside it
  double scale = 1.0;
  LogFn log;
  // The desktop's front window and how to bring one forward; the platform's when empty.
  std::function<std::optional<uint64_t>()> foreground;
  std::function<bool(uint64_t)> activate;
};

using MarkLineWriter = std::function<void(double ts, int64_t number, const MarkAnswer& answer)>;

// A whole number as the quantity box reads it, or nothing when the text is not one.
std::optional<int64_t> whole_number(std::string_view text);

class MarkerDialog : public QWidget {
 public:
  MarkerDialog(MarkerDialogHost host, int64_t number, double ts, MarkLineWriter writer,
               std::function<void()> done);

  // Each writes the line, closes the dialog and gives the keyboard back; only the first counts.
  void save();
  void skip();

  // What a click on a kind or result label does.
  void choose_kind(std::string_view kind);
  void choose_result(std::string_view result);
  void change_quantity(int64_t d);
  // What a click on a recent name does.
  void use_recent(const std::string& name);

  const std::string& kind() const { return kind_; }
  const std::string& result() const { return result_; }
  QLineEdit* item_entry() const { return item_; }
  QLineEdit* quantity_entry() const { return qty_; }
  bool result_row_shown() const;
  std::vector<std::string> recent_shown() const;
  std::optional<uint64_t> previous_foreground() const { return previous_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void select_kind_(std::string_view kind, bool keep_text);
  void recolour_();
  void rebuild_recent_();
  void focus_();
  void close_();
  std::vector<std::string> recent_(const std::string& kind) const;
  int pt_(double size) const;

  MarkerDialogHost host_;
  const int64_t number_;
  const double ts_;
  MarkLineWriter writer_;
  std::function<void()> done_;
  std::string kind_ = "gather";
  std::string result_ = "ok";
  std::optional<uint64_t> previous_;
  bool closed_ = false;

  std::array<QLabel*, 3> kind_labels_{};
  std::array<QLabel*, 3> result_labels_{};
  QLabel* item_label_ = nullptr;
  QLineEdit* item_ = nullptr;
  QLineEdit* qty_ = nullptr;
  QWidget* recent_row_ = nullptr;
  QHBoxLayout* recent_layout_ = nullptr;
  std::vector<QLabel*> recent_labels_;
  QWidget* result_row_ = nullptr;
};

}  // namespace vantrel
