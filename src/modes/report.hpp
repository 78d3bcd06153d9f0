#pragma once
// Report mode: the fight summary of a capture file, printed.

#include <string>

namespace vantrel {

class Meter;

// The fight summary of report mode over the meter's fight list, oldest fight first, in the
// active language's number format.
std::string report_text(const Meter& meter);

// The fight summary of a whole capture. Attached to the meter before the capture is fed, it
// summarises each fight the meter lets go of on a long capture as it leaves, so every fight is
// printed while memory holds only the meter's fight list and the printed summaries.
class ReportCollector {
 public:
  explicit ReportCollector(Meter& meter);
  ~ReportCollector();
  ReportCollector(const ReportCollector&) = delete;
  ReportCollector& operator=(const ReportCollector&) = delete;

  // Every fight so far, oldest first, and the event counts.
  std::string text() const;

 private:
  Meter& meter_;
  std::string gone_;  // summaries of the fights that left the meter
};

// `--rapor FILE`: the data folder line on standard error, then the summary and the frame
// counters on standard output. A file that cannot be read or is not a capture file: its error on
// standard error and status 1.
int report_mode(const std::string& path);

}  // namespace vantrel
