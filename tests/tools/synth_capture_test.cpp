// Whole captures: the same seed gives the same bytes, the program's reader and tshark read every
// file form the synthesizer writes, and a correct pipeline gets exactly the ground truth out.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "protocol/event_json.hpp"
#include "shell/json.hpp"
#include "synth/scenario.hpp"
#include "testutil.hpp"

namespace vantrel::synth {
namespace {

namespace fs = std::filesystem;

// Drives synthesized captures through every consumer and compares what comes out with the
// synthesizer's own account. A scenario and a seed give a Capture, which is turned into file bytes
// for one FileFormat and into a truth record for the same format. Both must come from the same
// pair, since timestamps depend on the format. The scenario tests replay the bytes through reader
// and pipeline and compare frames, events and counters, while the file tests check packets, times
// and checksums in each file form. The last test runs the command-line tool and expects the bytes
// the library builds in-process.
const char* const SCENARIOS[] = {"clean",  "bundles", "envelope",  "midstream", "faults",
                                 "decoys", "raid",    "fieldboss", "rematch",   "runs"};

// Everything one replay produced, in the order the callbacks fired, so it can be compared element
// by element with the truth lists.
struct Seen {
  std::vector<std::string> frames;
  Json events = Json::array();
  Stats stats;
  uint64_t packets = 0;
};

// Replays one capture from start to end. The callbacks append to s by reference, so s is declared
// before the pipeline and outlives it. The file is taken by value because the reader takes over
// the buffer.
Seen through_pipeline(std::vector<uint8_t> file) {
  Seen s;
  Pipeline pl([&](const Event& e, double ts) { s.events.push_back(event_to_json(e, ts)); }, nullptr,
              {},
              [&](uint16_t op, std::span<const uint8_t> p, double, bool bundle) {
                // Only the payload's size goes into the line, not its bytes. Two frames with the
                // same opcode, size and bundle flag look alike here, so wrong payload content has
                // to show up in the events.
                s.frames.push_back(frame_line({op, p.size(), bundle, std::nullopt}));
              });
  auto reader = PcapReader::from_bytes(std::move(file));
  PcapPacket pkt;
  while (reader.next(pkt)) pl.process(pkt.data, pkt.ts);
  // The counters are read after the last packet, when they cover the whole file.
  s.stats = pl.stats();
  s.packets = pl.packets();
  return s;
}

// The loop runs over the names the pipeline reports, so a counter added to Stats needs an entry of
// the same name in the truth record. The packet count is kept outside Stats and is compared on its
// own.
void expect_counters(const Json& want, const Seen& got) {
  EXPECT_EQ(want["packets"].get<uint64_t>(), got.packets);
  for (const auto& [name, value] : got.stats.as_dict())
    EXPECT_EQ(want[name].get<uint64_t>(), value) << name;
}

class SynthScenario : public ::testing::TestWithParam<const char*> {};

// Frames and events are compared as whole ordered lists, so a lost, extra or swapped entry fails
// as surely as a wrong one. Three seeds vary the content while the format stays at its default.
TEST_P(SynthScenario, PipelineGetsTheGroundTruth) {
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    const Capture cap = build_scenario(GetParam(), seed);
    const FileFormat f;
    const auto truth = truth_json(cap, f);
    const Seen got = through_pipeline(capture_bytes(cap, f));
    EXPECT_EQ(got.frames, truth["frames"].get<std::vector<std::string>>());
    EXPECT_EQ(got.events, truth["events"]);
    expect_counters(truth["counters"], got);
  }
}

TEST_P(SynthScenario, SameSeedSameBytes) {
  const FileFormat f;
  const Capture a = build_scenario(GetParam(), 5), b = build_scenario(GetParam(), 5);
  EXPECT_EQ(capture_bytes(a, f), capture_bytes(b, f));
  EXPECT_EQ(truth_json(a, f), truth_json(b, f));
  // Another seed must change the bytes. Without this check a generator that ignored its seed would
  // pass the two comparisons above.
  const Capture c = build_scenario(GetParam(), 6);
  EXPECT_NE(capture_bytes(a, f), capture_bytes(c, f));
}

// Each of the ten names runs through both parameterized tests, giving 20 tests. A name added to
// SCENARIOS is picked up here without further changes.
INSTANTIATE_TEST_SUITE_P(All, SynthScenario, ::testing::ValuesIn(SCENARIOS));

// Checks the truth records alone, without running the pipeline here, so that a scenario meant to
// contain losses really has them and a faultless one has none.
TEST(SynthScenarios, FaultyOnesLoseWhatTheySay) {
  const FileFormat f;
  for (const char* name : {"midstream", "faults", "raid"}) {
    SCOPED_TRACE(name);
    const auto t = truth_json(build_scenario(name, 1), f);
    EXPECT_FALSE(t["lost_frames"].empty());
    EXPECT_FALSE(t["lost_events"].empty());
  }
  for (const char* name : {"clean", "bundles", "envelope", "decoys"}) {
    SCOPED_TRACE(name);
    const auto t = truth_json(build_scenario(name, 1), f);
    EXPECT_TRUE(t["lost_frames"].empty());
    EXPECT_EQ(t["counters"]["gaps"], 0);
    EXPECT_EQ(t["counters"]["resyncs"], 0);
  }
  const auto faults = truth_json(build_scenario("faults", 1), f);
  EXPECT_EQ(faults["counters"]["gaps"], 1);
  EXPECT_EQ(faults["counters"]["resyncs"], 1);
  for (const char* name : {"faults", "raid"}) {
    SCOPED_TRACE(name);
    // The hole's bytes are counted as missing, and the fight behind it is held back no longer
    // than the hole may wait: the events around it come at most that far apart.
    const auto t = truth_json(build_scenario(name, 1), f);
    // The hole has to be the last fault recorded. The assertion on its kind stops the test before
    // its bytes and time are used for something else.
    const auto& hole = t["faults"].back();
    ASSERT_EQ(hole["kind"], "hole");
    EXPECT_EQ(t["reassembly"]["missing"], hole["bytes"]);
    const double at = hole["t"];
    // Starting last at the hole's own time makes the wait before the first later event count too.
    // With events 0.2 and 3.1 after the hole, the distances are 0.2 and 2.9, and longest ends at
    // 2.9.
    double last = at, longest = 0;
    for (const auto& e : t["events"]) {
      const double et = e["t"];
      // Only events from the hole's time up to 10 later are measured, so a quiet stretch elsewhere
      // in the scenario cannot pass for the stall.
      if (et < at || et > at + 10) continue;
      longest = std::max(longest, et - last);
      last = et;
    }
    // The lower bound proves that the hole really held events back, and the upper one that they
    // were released within 0.25 of the allowed wait.
    EXPECT_GT(longest, HOLE_WAIT);
    EXPECT_LT(longest, HOLE_WAIT + 0.25);
  }
  const auto decoys = truth_json(build_scenario("decoys", 1), f);
  EXPECT_EQ(decoys["counters"]["bad_bundles"], 2);
  // Decoys make frames but no events, so frames must outnumber events by more than 30: with 100
  // events at least 131 frames are needed.
  EXPECT_GT(decoys["frames"].size(), decoys["events"].size() + 30);
  const auto raid = truth_json(build_scenario("raid", 1), f);
  EXPECT_GE(raid["players"].size(), 8u);
  EXPECT_GT(raid["events"].back()["t"].get<double>() - raid["events"][0]["t"].get<double>(), 120);
}

// A repeated capture is checked by its counters and by the number of frames and events, not by
// full lists. The assertion on repeat makes sure that the repetition is really exercised.
TEST(SynthScenarios, BigRepeatsItsCycle) {
  const Capture cap = build_scenario("big", 1, 3);
  ASSERT_GT(cap.repeat, 1u);
  const FileFormat f;
  const auto bytes = capture_bytes(cap, f);
  EXPECT_GE(bytes.size(), 3000000u);
  const auto truth = truth_json(cap, f);
  const Seen got = through_pipeline(bytes);
  expect_counters(truth["counters"], got);
  EXPECT_EQ(got.frames.size(), truth["frame_count"].get<size_t>());
  EXPECT_EQ(got.events.size(), truth["event_count"].get<size_t>());
}

// Gives four variants for each of five link types, 20 formats in all. Both byte orders occur for
// each file kind, nanosecond times only with pcap and an explicit tsresol only with pcapng.
std::vector<FileFormat> all_formats() {
  std::vector<FileFormat> out;
  for (Link l : {Link::ETHER, Link::VLAN, Link::RAW, Link::IPV4, Link::LOOP}) {
    out.push_back({FileKind::PCAP, l, false, false, 0});
    out.push_back({FileKind::PCAP, l, true, true, 0});
    out.push_back({FileKind::PCAPNG, l, false, false, 0});
    out.push_back({FileKind::PCAPNG, l, true, false, 6});
  }
  return out;
}

// Labels a format in failure messages. The optional parts appear only when set, so a big-endian
// pcap with nanosecond times ends in " be ns".
std::string describe(const FileFormat& f) {
  return std::string(f.kind == FileKind::PCAP ? "pcap" : "pcapng") + " " + link_name(f.link) +
         (f.big_endian ? " be" : " le") + (f.nanos ? " ns" : "") + (f.tsresol ? " tsresol" : "");
}

// Walks the file and the capture side by side, with i as the position in the capture. Packets that
// are not IPv4 are skipped on both sides, so the two stay in step whether or not the reader hands
// those on.
TEST(SynthFiles, ReaderGetsEveryIpv4PacketAndItsTime) {
  const Capture cap = build_scenario("faults", 2);
  for (const auto& f : all_formats()) {
    SCOPED_TRACE(describe(f));
    auto reader = PcapReader::from_bytes(capture_bytes(cap, f));
    PcapPacket pkt;
    size_t i = 0;
    while (reader.next(pkt)) {
      // The high half of the first byte is the IP version: 0x45 >> 4 is 4, so that packet is
      // compared.
      if (pkt.data.empty() || pkt.data[0] >> 4 != 4) continue;
      while (i < cap.packets.size() && cap.packets[i].ethertype != 0x0800) ++i;
      // Stops before indexing past the end if the reader returns more IPv4 packets than were
      // written.
      ASSERT_LT(i, cap.packets.size());
      const auto& want = cap.packets[i++];
      // Ethernet pads short frames: the padding follows the packet.
      const bool ether = f.link == Link::ETHER || f.link == Link::VLAN;
      ASSERT_TRUE(ether ? pkt.data.size() >= want.data.size()
                        : pkt.data.size() == want.data.size());
      // Only the original length is compared, which leaves any padding out. The size check before
      // it guarantees that the read stays inside the packet.
      ASSERT_TRUE(std::equal(want.data.begin(), want.data.end(), pkt.data.begin()));
      // Exact equality works because read_time gives the time expected from this format, not the
      // raw nanosecond value.
      ASSERT_EQ(pkt.ts, read_time(f, want.t_ns));
    }
    while (i < cap.packets.size() && cap.packets[i].ethertype != 0x0800) ++i;
    // Once trailing packets of other types are passed over, i must be at the end, or the reader
    // dropped an IPv4 packet.
    EXPECT_EQ(i, cap.packets.size());
  }
}

TEST(SynthFiles, TsharkReadsEveryForm) {
  int st = 0;
  run("tshark -v >/dev/null 2>&1", &st);
  if (st != 0) GTEST_SKIP() << "tshark is not installed";
  TempDir dir;
  const Capture cap = build_scenario("faults", 1);
  for (const auto& f : all_formats()) {
    SCOPED_TRACE(describe(f));
    // Each format overwrites the same file. The .pcap ending is kept for pcapng too, as tshark
    // recognizes the format from the content.
    const auto file = (dir.path / "x.pcap").string();
    write_capture(cap, file, f);
    const auto truth = truth_json(cap, f);
    // One line per record; checksums verified; nothing malformed.
    const std::string out =
        run("tshark -r " + file +
                " -o tcp.check_checksum:TRUE -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE"
                " -T fields -e frame.time_epoch -e tcp.checksum.status -e ip.checksum.status"
                " -e _ws.malformed 2>/dev/null",
            &st);
    ASSERT_EQ(st, 0);
    size_t lines = 0;
    double first = 0;
    size_t pos = 0;
    while (pos < out.size()) {
      const size_t nl = out.find('\n', pos);
      const std::string line = out.substr(pos, nl - pos);
      // Output that ends without a newline still yields its last line, and pos then moves to the
      // end so the loop stops.
      pos = nl == std::string::npos ? out.size() : nl + 1;
      // The time is the first field, and stod stops at the tab after it. Only the first record's
      // time is compared.
      if (lines++ == 0) first = std::stod(line);
      // Fields are separated by tabs and a checksum status of 0 means bad, so a tab followed by 0
      // marks a failed checksum.
      EXPECT_EQ(line.find("\t0"), std::string::npos) << "bad checksum: " << line;
      EXPECT_EQ(line.find("malformed"), std::string::npos) << line;
    }
    EXPECT_EQ(lines, truth["records"].get<size_t>());
    EXPECT_NEAR(first, read_time(f, cap.packets.front().t_ns), 1e-6);
  }
}

TEST(SynthTool, WritesCaptureAndTruth) {
  const char* bin = std::getenv("VANTREL_BIN_DIR");
  // The environment variable takes precedence over the path compiled in, so the test can run
  // against binaries in another place.
  const std::string exe = std::string(bin ? bin : VANTREL_BIN_DIR) + "/tools/synth/vantrel-synth";
  if (!fs::exists(exe)) GTEST_SKIP() << "no " << exe;
  TempDir dir;
  int st = 0;
  const std::string list = run(exe + " --list", &st);
  EXPECT_EQ(st, 0);
  for (const auto& s : scenario_list()) EXPECT_NE(list.find(s.name), std::string::npos);
  const auto file = (dir.path / "c.pcapng").string();
  run(exe + " clean " + file + " --seed 9 --format pcapng --link vlan", &st);
  // The checks below read the files this command writes, so a failed run ends the test here.
  ASSERT_EQ(st, 0);
  std::ifstream in(file + ".truth.json");
  const auto truth = Json::parse(in);
  EXPECT_EQ(truth["scenario"], "clean");
  EXPECT_EQ(truth["seed"], 9);
  // Must match the format and link options given to the tool, since the bytes are compared in full
  // with a capture built here from the same scenario and seed.
  FileFormat f{FileKind::PCAPNG, Link::VLAN};
  std::ifstream raw(file, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(raw)), {});
  EXPECT_EQ(bytes, capture_bytes(build_scenario("clean", 9), f));
  // An unknown scenario, a missing output path, an unknown link type and nanosecond times with
  // pcapng must each end with exit status 2.
  for (const char* bad : {" nosuch x.pcap", " clean", " clean x.pcap --link tokenring",
                          " clean x.pcap --format pcapng --nanos"}) {
    run(exe + bad + " 2>/dev/null", &st);
    EXPECT_EQ(st, 2) << bad;
  }
}

}  // namespace
}  // namespace vantrel::synth
