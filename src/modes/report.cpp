/*
 * Turns a capture file into a printed fight summary. Batches of events go into a meter on the
 * calling thread, and fights the meter drops along the way are formatted at once into the
 * collector's text. At the end that text comes first, followed by the fights still in the meter
 * and the event counts. The collector must be attached before the first event and go before the
 * meter, since each refers to the other.
 */
#include "modes/report.hpp"

#include <fmt/core.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "capture/pcap.hpp"
#include "combat/gamedata.hpp"
#include "combat/meter.hpp"
#include "combat/views.hpp"
#include "modes/output.hpp"
#include "modes/replay.hpp"
#include "protocol/wire.hpp"
#include "shell/i18n.hpp"
#include "shell/text.hpp"

namespace vantrel {
namespace {

// Widths count characters (code points), not bytes: names are often Turkish or Korean.
std::string left(const std::string& s, size_t width) {
  size_t n = char_count(s);
  // Text already at or over the width is returned whole, so a long name pushes its row's later
  // columns right rather than being cut.
  return n >= width ? s : s + std::string(width - n, ' ');
}

std::string right(const std::string& s, size_t width) {
  size_t n = char_count(s);
  return n >= width ? s : std::string(width - n, ' ') + s;
}

// Shares are fractions: 0.125 gives "12.5" padded to five characters, and 1.0 gives "100.0", which
// fills them.
std::string pct1(double share) { return right(fmt::format("{:.1f}", share * 100), 5); }
std::string pct0(double share) { return fmt::format("{:.0f}", share * 100); }

// The printed blocks of `fights`, in the order given.
std::string fight_blocks(const Meter& meter, const std::vector<const Fight*>& fights) {
  std::string out;
  for (const Fight* fight : fights) {
    auto snap = meter.snapshot(fight, Metric::DPS);
    // A fight without a snapshot is left out, with no header printed.
    if (!snap) continue;
    out += "\n=== ";
    if (snap->boss) out += "★ ";
    out += snap->target;
    out += "  süre " + fmt_time(snap->duration);
    out += "  toplam " + fmt_num(static_cast<double>(snap->total));
    out += "  (" + fmt_num(snap->dps) + " DPS)\n";
    int n = 0;
    for (const SnapshotRow& row : snap->rows) {
      out += fmt::format("  {:>2}. ", ++n);
      out += left(row.name, 16) + " " + left(std::string(class_key(row.cls)), 12) + " ";
      out += right(fmt_num(row.dps), 8) + " DPS  " +
             right(fmt_num(static_cast<double>(row.damage)), 8);
      out += "  " + with_pct(pct1(row.share)) + "  krit " + with_pct(pct0(row.crit)) + "  arka " +
             with_pct(pct0(row.back));
      out += "\n";
      size_t shown = 0;
      for (const SkillRow& sk : row.skills) {
        // Stops after five skills, taken in the order the snapshot lists them.
        if (shown++ == 5) break;
        out += "        " + left(first_chars(sk.name, 28), 28) + " ";
        out += right(fmt_num(static_cast<double>(sk.damage)), 8) + "  " + with_pct(pct1(sk.share));
        out += fmt::format("  x{}\n", sk.hits);
      }
    }
  }
  return out;
}

std::string summary(const Meter& meter, const std::string& gone) {
  std::vector<const Fight*> fights;
  auto list = meter.history();
  // The history is walked backwards to print the oldest fight first. The raw pointers are borrowed
  // from list, which stays in scope until the blocks are built.
  for (auto it = list.rbegin(); it != list.rend(); ++it) fights.push_back(it->fight.get());
  std::string out = gone;
  out += fight_blocks(meter, fights);
  // Tested before the count line is added, as that line would keep the text from ever being empty.
  // Fights already gone count too.
  if (out.empty()) out = "Hiç dövüş bulunamadı.\n";
  out +=
      fmt::format("\nolay: {}  temiz bitmeyen vuruş: {}\n", meter.events(), meter.unclean_hits());
  return out;
}

}  // namespace

std::string report_text(const Meter& meter) { return summary(meter, {}); }

ReportCollector::ReportCollector(Meter& meter) : meter_(meter) {
  // The callback formats the fight during the call and keeps only text, so nothing here points to
  // a fight the meter has let go.
  meter_.set_fight_sink([this](const Fight& f) { gone_ += fight_blocks(meter_, {&f}); });
}

// The callback captures this, so it is removed before the collector's members go.
ReportCollector::~ReportCollector() { meter_.set_fight_sink(nullptr); }

std::string ReportCollector::text() const { return summary(meter_, gone_); }

int report_mode(const std::string& path) {
  std::fprintf(stderr, "%s\n", data_dir_line().c_str());
  Meter meter;
  // Declared after the meter and so destroyed before it, which the destructor's call on the meter
  // needs.
  ReportCollector report(meter);
  std::unique_ptr<Pipeline> pipeline;
  try {
    pipeline = replay_batches(
        path, [&](const EventBatch& b) { meter.on_events(b.events()); },
        /*segments=*/false, Road::TWO_STAGE, /*realtime=*/false);
  } catch (const CaptureFileError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  write_out(report.text());
  // The reading thread has been joined by the time replay_batches returns, so these counters are
  // final.
  write_out("çerçeve: " + format_counters(pipeline->stats()) + "\n");
  return 0;
}

}  // namespace vantrel
