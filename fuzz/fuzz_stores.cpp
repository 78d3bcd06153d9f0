// The bytes as the records store and as the fight history. A record submitted on top is always
// read back; a store that was no object is kept aside first. Every history row read is written
// back the same way, and a row appended after any content is read back as the last row, so a
// line cut short by a crash never swallows the next one.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/json.hpp"
#include "shell/settings.hpp"
#include "trackers/history.hpp"
#include "trackers/records.hpp"

namespace {

namespace fs = std::filesystem;

fs::path work_dir() {
  static fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string tmpl = (base / "vantrel-fuzz-stores-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) abort();
    return fs::path(tmpl);
  }();
  return dir;
}

void write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  const fs::path records = work_dir() / "rekorlar.json";
  const fs::path kept = work_dir() / "rekorlar.json.bozuk";
  write(records, bytes);
  fs::remove(kept);
  {
    Records r(records);
    (void)r.best("Ayşe", 2900001);
    (void)r.best("", 0);
    // Above anything a file can hold as a double but not infinite.
    std::optional<NewRecord> got = r.submit("Fuzz", 1, "Boss", 1.7e308, 1, 5, true);
    if (got) {
      std::optional<RecordEntry> back = Records(records).best("Fuzz", 1);
      if (!back || back->dps != 1.7e308) abort();
      bool broken = false;
      (void)parse_settings(bytes, &broken);
      if (broken && read(kept) != bytes) abort();
    }
  }

  const fs::path history = work_dir() / "dovus_gecmisi.jsonl";
  write(history, bytes);
  History h(history);
  const std::vector<HistoryRow> rows = h.rows();
  for (const HistoryRow& row : rows) {
    const std::string line = row.to_json().dump(-1, ' ', false, Json::error_handler_t::replace);
    std::optional<HistoryRow> again = HistoryRow::from_json(parse_settings(line));
    if (!again || again->to_json() != row.to_json()) {
      // Only a text with bytes that are no UTF-8 may change, to U+FFFD.
      if (line.find("\xEF\xBF\xBD") == std::string::npos) abort();
    }
  }
  (void)h.bosses();
  (void)h.percentile(std::nullopt, "Cleric", 1000, 1e9);
  (void)History::trend(rows);
  h.add("Fuzz", 7, "Boss", 123.4, 5, 6, true, 1000.0, "Cleric", {{"Ranger", 1.0}});
  const std::vector<HistoryRow> after = h.rows();
  if (after.size() != rows.size() + 1) abort();
  if (after.back().char_name != "Fuzz" || after.back().dps != 123.4) abort();
  return 0;
}
