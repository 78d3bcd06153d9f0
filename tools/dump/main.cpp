// vantrel-dump: prints what the packet pipeline sees in a capture file, for checking the
// protocol layers against a synthesizer's ground truth or a real recording.

#include <fmt/core.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"
#include "protocol/event_json.hpp"
#include "shell/json.hpp"

namespace {

// Reads a capture file packet by packet through the protocol pipeline and prints what comes out,
// as text lines per frame or as JSON per decoded event. The mode decides which callback does the
// printing, and both append to one string buffer that goes to stdout in blocks. The pipeline's
// counters are read after the last packet and form the closing line.
constexpr const char* USAGE =
    "usage: vantrel-dump frames FILE\n"
    "       vantrel-dump events FILE\n"
    "       vantrel-dump --help\n"
    "\n"
    "  frames  one line per frame (OPCODE PAYLOAD_LENGTH BUNDLE), then the line\n"
    "          \"çerçeve: {...} birleştirme: {...}\" with the frame counters and the\n"
    "          stream bytes lost before the splitter, by reason\n"
    "  events  one JSON object per decoded event, then {\"counters\": {...},\n"
    "          \"reassembly\": {...}} with the same counts: every line is JSON\n";

// Exit code 2 means a wrong command line, while 1 is kept for a capture that cannot be read.
int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

vantrel::Json counters_json(const vantrel::Pipeline& p) {
  vantrel::Json c = vantrel::Json::object();
  for (const auto& [name, value] : p.stats().as_dict()) c[name] = value;
  vantrel::Json d = vantrel::Json::object();
  for (const auto& [name, value] : p.drops().as_dict()) d[name] = value;
  return {{"counters", std::move(c)}, {"reassembly", std::move(d)}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  if (argc != 3) return usage();
  const std::string mode = argv[1];
  const bool frames = mode == "frames";
  if (!frames && mode != "events") return usage();

  std::string out;  // stdout is written in large blocks: captures hold millions of frames
  auto flush = [&] {
    std::fwrite(out.data(), 1, out.size(), stdout);
    out.clear();
  };

  vantrel::EventSink on_event;
  vantrel::FrameTap on_frame;
  if (frames) {
    // The frames mode gives the pipeline an event sink that does nothing; in the events mode
    // on_frame stays default-constructed instead.
    on_event = [](const vantrel::Event&, double) {};
    on_frame = [&](uint16_t op, std::span<const uint8_t> payload, double, bool bundle) {
      // Opcode 0x2a with a 300-byte payload inside a bundle prints as "002a 300 1".
      fmt::format_to(std::back_inserter(out), "{:04x} {} {}\n", op, payload.size(), bundle ? 1 : 0);
      if (out.size() > (1 << 20)) flush();
    };
  } else {
    on_event = [&](const vantrel::Event& e, double ts) {
      out += vantrel::event_to_json(e, ts).dump();
      out += '\n';
      if (out.size() > (1 << 20)) flush();
    };
  }

  // The callbacks hold references to out and flush, so both must be declared before the pipeline
  // and outlive it.
  vantrel::Pipeline pipeline(on_event, nullptr, {}, on_frame);
  try {
    auto reader = vantrel::read_pcap(argv[2]);
    vantrel::PcapPacket pkt;
    while (reader.next(pkt)) pipeline.process(pkt.data, pkt.ts);
  } catch (const vantrel::CaptureFileError& e) {
    // Lines gathered before the error are still written, and stdout is flushed so they come ahead
    // of the message on a shared terminal. The counter line is left out, so its absence marks a
    // dump that ended early.
    flush();
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  if (frames)
    out += "çerçeve: " + vantrel::format_counters(pipeline.stats()) +
           " birleştirme: " + vantrel::format_drops(pipeline.drops()) + "\n";
  else
    out += counters_json(pipeline).dump() + "\n";
  flush();
  return 0;
}
