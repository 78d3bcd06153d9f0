// The built programs on synthesized captures: vantrel-dump reproduces the ground truth line for
// line, and the command line of vantrel behaves as players and scripts rely on.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "protocol/wire.hpp"
#include "shell/i18n.hpp"
#include "shell/json.hpp"
#include "synth/scenario.hpp"
#include "testutil.hpp"

namespace vantrel::synth {
namespace {

// Runs the built programs through shell command lines and judges them by their exit status and by
// the text they write. Most inputs are captures built from a named scenario and a seed and written
// to a temporary folder, so the expected frames, events and counts can be computed from the same
// Capture object. The small helpers here turn counts held as JSON into the programs' text form, so
// that expected and printed results compare as plain strings. One test starts no program and
// compares the bundled sample with freshly built bytes; the last one skips itself unless root and
// the machine's tools allow it.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The reassembly counts in the dump's form.
std::string drops_text(const Json& r) {
  // Filling a Drops and calling format_drops keeps the wording of the counts out of this test; a
  // renamed key in the JSON shows up here.
  Drops d;
  d.missing = r["missing"];
  d.reset = r["reset"];
  d.ended = r["ended"];
  d.forgotten = r["forgotten"];
  return format_drops(d);
}

// Serves both the ground truth and the JSON the program prints, so the two can be compared as
// text. The result has no line end, because the callers append the reassembly counts to it.
std::string counters_line(const Json& c) {
  Stats s;
  s.frames = c["frames"];
  s.bundles = c["bundles"];
  s.bad_bundles = c["bad_bundles"];
  s.resyncs = c["resyncs"];
  s.gaps = c["gaps"];
  s.skipped = c["skipped"];
  s.envelopes = c["envelopes"];
  return "çerçeve: " + format_counters(s);
}

const std::string DUMP = bin_dir() + "/tools/dump/vantrel-dump";
const std::string VANTREL = bin_dir() + "/vantrel";

struct Form {
  const char* name;
  FileFormat format;
};

TEST(Dump, ReproducesTheGroundTruthOfEveryScenario) {
  // Each scenario is written in both forms under the same name, c.pcap, so the pcapng file carries
  // a pcap extension and has to be recognized by its content.
  const Form forms[] = {{"pcap/ether", {FileKind::PCAP, Link::ETHER, false, false, 0}},
                        {"pcapng/vlan/be", {FileKind::PCAPNG, Link::VLAN, true, false, 0}}};
  TempDir dir;
  // Starts at -1 so that tshark counts as present only after a run that really ended with 0.
  int have = -1;
  run("tshark -v >/dev/null 2>&1", &have);
  const bool tshark = have == 0;  // an outside reader must agree the files are captures
  for (const char* scenario :
       {"clean", "bundles", "envelope", "midstream", "faults", "decoys", "raid"}) {
    const Capture cap = build_scenario(scenario, 1);
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(scenario) + " " + form.name);
      const std::string file = (dir.path / "c.pcap").string();
      write_capture(cap, file, form.format);
      const auto truth = truth_json(cap, form.format);

      int st = -1;
      if (tshark) {
        // tshark prints one summary line per packet, so the number of lines must equal the number
        // of records written. Its own notices go to standard error and would spoil the count.
        const auto records = lines_of(run("tshark -r " + file + " 2>/dev/null", &st));
        EXPECT_EQ(st, 0);
        EXPECT_EQ(records.size(), truth["records"].get<size_t>());
      }
      auto frames = lines_of(run(DUMP + " frames " + file, &st));
      ASSERT_EQ(st, 0);
      auto want = truth["frames"].get<std::vector<std::string>>();
      // The frames command ends with one line of counts. Appending it to the expected frames lets
      // a single comparison cover content, order, number and totals.
      want.push_back(counters_line(truth["counters"]) +
                     " birleştirme: " + drops_text(truth["reassembly"]));
      EXPECT_EQ(frames, want);

      auto events = lines_of(run(DUMP + " events " + file, &st));
      ASSERT_EQ(st, 0);
      ASSERT_FALSE(events.empty());
      // The counts close the event lines as one more JSON object: the seven frame counters, then
      // the reassembly's.
      const auto counters = Json::parse(events.back());
      ASSERT_EQ(counters.size(), 2u) << events.back();
      EXPECT_EQ(counters.begin().key(), "counters");
      // Rendered through the same helpers, the counts from the events command must give the very
      // text that closed the frames output, which ties the two sub-commands together.
      EXPECT_EQ(counters_line(counters["counters"]) +
                    " birleştirme: " + drops_text(counters["reassembly"]),
                want.back());
      // counters_line reads seven known keys and would pass over an eighth, so the size is checked
      // separately.
      EXPECT_EQ(counters["counters"].size(), 7u);
      EXPECT_EQ(counters["reassembly"], truth["reassembly"]);
      // With the counts line gone, event line i stands against truth event i. The size check that
      // follows must come before the loop, which indexes both.
      events.pop_back();
      ASSERT_EQ(events.size(), truth["events"].size());
      for (size_t i = 0; i < events.size(); ++i)
        ASSERT_EQ(Json::parse(events[i]), truth["events"][i]) << "event " << i;

      // The faults must show in the counters, not vanish silently.
      if (std::string(scenario) == "faults") {
        EXPECT_GT(truth["counters"]["gaps"].get<int>(), 0);
        EXPECT_GT(truth["counters"]["resyncs"].get<int>(), 0);
        // The last fault in the list is the one whose bytes are lost for good: its size is the
        // whole of what reassembly reports missing.
        EXPECT_EQ(truth["reassembly"]["missing"], truth["faults"].back()["bytes"]);
      }
      if (std::string(scenario) == "midstream") {
        EXPECT_GT(truth["counters"]["skipped"].get<int>(), 0);
      }
    }
  }
}

TEST(Dump, RefusesFilesThatAreNotCaptures) {
  TempDir dir;
  const std::string text = (dir.path / "notes.txt").string();
  std::ofstream(text) << "hello, this is not a capture\n";
  for (const std::string& arg : {text, (dir.path / "missing.pcap").string()}) {
    // Preset to the value that would fail the check, since a refusal must give something other
    // than 0.
    int st = 0;
    // The order of the redirections matters: standard error first takes over the captured output,
    // then standard output is discarded. The other way round, both would be discarded and err
    // would stay empty.
    const std::string err = run(DUMP + " frames " + arg + " 2>&1 >/dev/null", &st);
    EXPECT_NE(st, 0) << arg;
    if (arg == text) {
      EXPECT_EQ(err, std::string(NOT_A_CAPTURE) + "\n");
    } else {
      EXPECT_NE(err.find("missing.pcap"), std::string::npos) << err;
    }
  }
  int st = 0;
  run(DUMP + " bogus " + text + " 2>/dev/null", &st);
  // A wrong sub-command is a usage error with its own status, 2, even though the file named after
  // it exists.
  EXPECT_EQ(st, 2);
}

TEST(Tools, HelpListsEverySubCommand) {
  const std::string SYNTH = bin_dir() + "/tools/synth/vantrel-synth";
  struct Case {
    std::string cmd;
    std::vector<std::string> names;
  } cases[] = {{DUMP + " --help", {"frames FILE", "events FILE"}},
               {SYNTH + " --help", {"SCENARIO OUT.pcap", "serve SCENARIO --listen", "--list"}},
               {SYNTH + " serve --help", {"serve SCENARIO --listen"}}};
  for (const Case& c : cases) {
    int st = -1;
    // Standard error is dropped, so the help must arrive on standard output to be found.
    const std::string out = run(c.cmd + " 2>/dev/null", &st);
    EXPECT_EQ(st, 0) << c.cmd;
    for (const std::string& name : c.names) EXPECT_NE(out.find(name), std::string::npos) << c.cmd;
  }
  // A usage error shows the same list, on standard error.
  int st = -1;
  const std::string err = run(SYNTH + " 2>&1 >/dev/null", &st);
  EXPECT_EQ(st, 2);
  EXPECT_NE(err.find("serve SCENARIO --listen"), std::string::npos) << err;
}

TEST(Vantrel, CommandLineErrorsAndModeOrder) {
  TempDir dir;
  const std::string cap = (dir.path / "a.pcap").string();
  write_capture(build_scenario("clean", 1), cap, {});
  const std::string text = (dir.path / "README.md").string();
  std::ofstream(text) << "# not a capture\n";
  int st = -1;

  // The report mode wins over replay: the second file is never opened.
  const std::string out =
      run(VANTREL + " --rapor " + cap + " --oynat " + (dir.path / "nope.pcap").string(), &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(out.find("=== "), std::string::npos);
  // The leading line break makes sure the counts start a line of their own after the fights.
  EXPECT_NE(out.find("\nçerçeve: {'frames': "), std::string::npos);

  std::string err = run(VANTREL + " --rapor " + text + " 2>&1 >/dev/null", &st);
  EXPECT_NE(st, 0);
  // Drops the first line, which tells about the game data, and compares all the rest. If there
  // were no line break, find would return npos, adding 1 would wrap to 0, and the whole text would
  // be compared.
  EXPECT_EQ(err.substr(err.find('\n') + 1), std::string(NOT_A_CAPTURE) + "\n");

  err = run(VANTREL + " --rapor " + (dir.path / "missing.pcap").string() + " 2>&1 >/dev/null", &st);
  EXPECT_NE(st, 0);
  EXPECT_NE(err.find("missing.pcap"), std::string::npos);

  // Errors come in the language of the help texts, after the usage.
  struct Bad {
    // Begins with a space because it is appended directly to the program's path.
    const char* args;
    const char* error;
  } bads[] = {{" --bogus", "hata: beklenmeyen argüman: --bogus"},
              {" --rapor", "hata: --rapor bir PCAP dosyası ister"},
              {" --oynat a.pcap --oynat b.pcap", "hata: --oynat yalnızca bir kez verilebilir"}};
  for (const Bad& bad : bads) {
    err = run(VANTREL + bad.args + " 2>&1 >/dev/null", &st);
    EXPECT_EQ(st, 2) << bad.args;
    // rfind with position 0 can match at the very start alone, so this is a prefix test.
    EXPECT_EQ(err.rfind("AION 2 Vantrel\nKullanım: ", 0), 0u) << err;
    EXPECT_NE(err.find("--rapor PCAP"), std::string::npos) << bad.args;
    EXPECT_NE(err.find(std::string(bad.error) + "\n"), std::string::npos) << err;
    // Guards against English wording for an unexpected argument slipping in beside the Turkish
    // message.
    EXPECT_EQ(err.find("not expected"), std::string::npos) << err;
  }
  const std::string help = run(VANTREL + " --help", &st);
  EXPECT_EQ(st, 0);
  EXPECT_NE(help.find("AION 2 Vantrel"), std::string::npos);
  EXPECT_NE(help.find("kaydın dövüş özetini yaz"), std::string::npos);
  EXPECT_NE(help.find("--version"), std::string::npos);
  EXPECT_EQ(help.find("Print this help"), std::string::npos) << help;

  // The version wins over any mode.
  for (const std::string& args : {std::string(" --version"), " --rapor " + cap + " --version"}) {
    EXPECT_EQ(run(VANTREL + args, &st), "Vantrel 1.4.0\n") << args;
    EXPECT_EQ(st, 0) << args;
  }
}

// The report names the data folder on standard error, or says where it looked for one; an
// installed copy finds the data installed beside it.
TEST(Vantrel, ReportSaysWhichGameDataItUses) {
  TempDir dir;
  const std::string cap = (dir.path / "a.pcap").string();
  write_capture(build_scenario("clean", 1), cap, {});
  // Placed one folder down, with no data folder beside it or above it; these are the two places
  // the program is expected to list as searched.
  const fs::path copy = dir.path / "copy" / "vantrel";
  fs::create_directories(copy.parent_path());
  fs::copy_file(VANTREL, copy);
  const fs::path stage = dir.path / "stage";
  int st = -1;
  // DESTDIR is put in front of the prefix, so /opt/vantrel lands inside the temporary folder and
  // the real /opt is left alone.
  const std::string install = run(
      "DESTDIR=" + stage.string() + " cmake --install " + bin_dir() + " --prefix /opt/vantrel 2>&1",
      &st);
  ASSERT_EQ(st, 0) << install;
  // The right side has no leading slash on purpose: joining an absolute path would replace the
  // stage folder instead of extending it.
  const fs::path installed = stage / "opt/vantrel/bin/vantrel";
  ASSERT_TRUE(fs::exists(installed.parent_path() / "data/oyun_verisi.json.gz"));

  // env is either empty or an assignment ending in a space, which the shell applies to that one
  // command. In the last case VANTREL_DATA names a folder that does not exist, and the message
  // lists that place alone: the data beside the program, found in the first case, is not used
  // instead.
  struct Case {
    std::string program, env, line;
    bool names;  // the clean fight's target has its name from the data
  } cases[] = {
      {VANTREL, "", "Oyun verisi klasörü: " + bin_dir() + "/data", true},
      {installed.string(), "",
       "Oyun verisi klasörü: " + (installed.parent_path() / "data").string(), true},
      {copy.string(), "",
       "Oyun verisi bulunamadı, isimler numara olarak görünecek (bakılan yerler: " +
           (copy.parent_path() / "data").string() + ", " + (dir.path / "data").string() + ")",
       false},
      {VANTREL, "VANTREL_DATA=" + (dir.path / "nope").string() + " ",
       "Oyun verisi bulunamadı, isimler numara olarak görünecek (bakılan yerler: " +
           (dir.path / "nope").string() + ")",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env + c.program);
    const std::string err = run(c.env + c.program + " --rapor " + cap + " 2>&1 >/dev/null", &st);
    EXPECT_EQ(st, 0);
    // An exact match, so nothing else may appear on standard error during a successful report.
    EXPECT_EQ(err, c.line + "\n");
    const std::string out = run(c.env + c.program + " --rapor " + cap + " 2>/dev/null", &st);
    // Without a name the target is headed by its number, "=== Hedef #". The heading must therefore
    // be absent exactly when names is true.
    EXPECT_EQ(out.find("=== Hedef #") == std::string::npos, c.names) << out.substr(0, 200);
  }
}

TEST(Vantrel, ReportOfACaptureWithoutFights) {
  int st = -1;
  const std::string out =
      run(VANTREL + " --rapor " + std::string(VANTREL_FIXTURES) + "/dumpcap_lo.pcapng", &st);
  EXPECT_EQ(st, 0);
  const auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0], "Hiç dövüş bulunamadı.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "olay: 0  temiz bitmeyen vuruş: 0");
  // Only the frame count is fixed at 0; the remaining counters on the line may take other values.
  EXPECT_EQ(lines[3].rfind("çerçeve: {'frames': 0, ", 0), 0u) << lines[3];
}

}  // namespace
}  // namespace vantrel::synth

namespace vantrel::synth {
namespace {

TEST(Samples, BundledRecordingIsTheSynthesizedRaid) {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/samples/raid.pcap", std::ios::binary);
  // Stops here when the sample cannot be opened, rather than comparing against an empty vector.
  ASSERT_TRUE(in);
  // The extra parentheses keep this from being parsed as a function declaration.
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  // Byte for byte, so a change to the raid scenario, its seed or the default file format also
  // requires a new samples/raid.pcap.
  EXPECT_EQ(bytes, capture_bytes(build_scenario("raid", 1), FileFormat{}));
}

}  // namespace
}  // namespace vantrel::synth

namespace vantrel::synth {
namespace {

TEST(Vantrel, LiveModeWithoutRightsOrElevationHelperLogsTheRefusalAndExitsZero) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as an unprivileged user";
  int st = -1;
  run("command -v setpriv >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "setpriv is not installed";
  run("command -v pkexec >/dev/null 2>&1", &st);
  if (st == 0) GTEST_SKIP() << "pkexec is installed: the relaunch would ask for a password";
  // Tries access as the same user and group the program will run under; a build folder below a
  // private home folder would otherwise look like a failure of the program.
  run("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " + VANTREL, &st);
  if (st != 0) GTEST_SKIP() << "the build folder is not reachable for an unprivileged user";
  // If the program kept running, timeout would end it after 20 seconds with status 124, and the
  // check for 0 would fail instead of the test hanging.
  const std::string out = run(
      "timeout 20 setpriv --reuid=65534 --regid=65534 --clear-groups " + VANTREL + " --konsol 2>&1",
      &st);
  EXPECT_EQ(st, 0) << out;
  // Nobody was asked; the line says so and how to grant the right to this very file.
  const std::string exe = std::filesystem::canonical(VANTREL).string();
  // The expected text is looked up under its key, so its wording may change freely, while the
  // setcap command checked next is fixed literally.
  EXPECT_NE(out.find("  " + vantrel::t("st_admin_no_helper", {{"path", exe}}) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("sudo setcap cap_net_raw+ep " + exe + "\n"), std::string::npos) << out;
  // Exit status 0 must come from the refusal, not from a session that did start listening.
  EXPECT_EQ(out.find("Dinleme açıldı"), std::string::npos) << out;
}

}  // namespace
}  // namespace vantrel::synth
