#pragma once
// The fight report: one self-contained HTML page about one fight (damage, healing and damage
// taken with every player's skills, the per-second chart, the own analysis, the deaths), written
// to a file and opened in the browser, or uploaded to the maker's web service for a public link.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "combat/analysis.hpp"
#include "combat/meter.hpp"
#include "combat/views.hpp"
#include "platform/log.hpp"
#include "platform/platform.hpp"

namespace vantrel::report_page {

inline constexpr std::array<std::string_view, 8> COLORS = {
    "#e3b341", "#5aa9e6", "#5ad17a", "#e5534b", "#b48ead", "#ec8a3c", "#4fc1b0", "#d0d3dc"};
inline constexpr int SMOOTH = 5;
inline constexpr std::string_view SHARES_FILE = "paylasimlar.json";
inline constexpr size_t MAX_SHARES = 200;

// The maker's upload address: the service origin and "/api/v1/reports".
std::string share_url();

// Everything the page shows, read from the meter and the analysis at one moment.
struct ReportData {
  std::string target;  // the fight's main target name
  double start = 0;
  std::optional<FightSnapshot> dps, hps, dtps;
  std::map<int64_t, std::vector<int64_t>> timeline;  // entity -> damage per whole second
  std::optional<FightReport> mine;                   // only when the own character is known
  std::vector<DeathReport> deaths;                   // newest first, inside the fight
};

ReportData gather(const Meter& meter, const Analysis& analysis, const Fight& fight, double now);

// The page text.
std::string build(const ReportData& data);

// One series of the chart: the entity's colour and its points in drawing units.
struct ChartSeries {
  int64_t entity = 0;
  std::string_view color;
  std::vector<std::pair<double, double>> points;
};
struct ChartData {
  std::vector<ChartSeries> series;  // largest total first, at most eight
  double peak = 1;                  // the largest smoothed value of any series (1 for none)
  size_t n = 0;                     // seconds of the longest series
};
// Each series smoothed over SMOOTH seconds and placed in the 900 x 260 drawing.
ChartData chart_data(const std::map<int64_t, std::vector<int64_t>>& timeline);

// The written file, or the error that stopped it.
struct Written {
  std::filesystem::path path;
  std::string error;
  bool ok() const { return error.empty(); }
};

// Writes the page into `out_dir` (made absolute and created) under the fight's file name, over
// an existing file; opens it with the desktop's default program when asked (a failure to open is
// ignored).
Written export_page(const ReportData& data, const std::filesystem::path& out_dir,
                    bool open_it = true);

struct Shared {
  std::string url;  // the public link
  std::string error;
  bool ok() const { return error.empty(); }
};

// Exports into `report_dir` without opening, uploads to `url` and appends the answer, stamped
// `now` (Unix seconds), to SHARES_FILE in `data_dir`, keeping the newest MAX_SHARES, the delete
// link protected by `protector`. Blocks for the upload: callers run it on a worker. Never logs a
// link.
Shared share(const ReportData& data, const std::filesystem::path& report_dir,
             const std::filesystem::path& data_dir, CredentialProtector& protector, double now,
             const std::string& url = share_url());

// One record of SHARES_FILE, the delete link plain.
struct ShareRecord {
  std::string url, delete_url, title;
  int64_t at = 0;
};
// The records in `data_dir`'s SHARES_FILE, oldest first; stored delete links are opened through
// `protector` (one that does not open reads as ""); a missing or broken file reads as none.
std::vector<ShareRecord> read_shares(const std::filesystem::path& data_dir,
                                     CredentialProtector& protector);

}  // namespace vantrel::report_page
