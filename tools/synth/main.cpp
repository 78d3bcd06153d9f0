// vantrel-synth: writes a capture of a scripted scenario and its ground truth beside it, or
// serves a scenario's game connection live over TCP (see usage below).

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "shell/json.hpp"
#include "synth/scenario.hpp"
#include "synth/serve.hpp"

namespace {

// Printed whole both for help and for a bad command line; only the stream and the exit code
// differ.
constexpr const char* USAGE =
    "usage: vantrel-synth SCENARIO OUT.pcap [--seed N] [--format pcap|pcapng]\n"
    "                     [--link ether|vlan|raw|ipv4|loop] [--size MB] [--big-endian]\n"
    "                     [--nanos] [--tsresol 6] [--density D]\n"
    "       vantrel-synth serve SCENARIO --listen ADDR:PORT [--seed N] [--fast] [--conn N]\n"
    "                     [--wait SECONDS]\n"
    "       vantrel-synth --list\n"
    "       vantrel-synth --help\n"
    "\n"
    "  SCENARIO OUT.pcap  write the scenario's capture and OUT.pcap.truth.json beside it\n"
    "  serve              send the scenario's game connection to a client over TCP\n"
    "  --list             list the scenarios\n";

int usage() {
  std::fputs(USAGE, stderr);
  return 2;
}

// Scans the whole command line before anything else is parsed, so help wins over a bad option
// beside it and also answers "serve --help".
bool asks_for_help(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

// Accepts s only when strtod consumes it to the end: "12x" leaves end at the x and fails, as do an
// empty string, a negative number and NaN. out is overwritten even on failure, so use it only
// after a true result.
bool number(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0 && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vantrel::synth;
  if (asks_for_help(argc, argv)) {
    std::fputs(USAGE, stdout);
    return 0;
  }
  // Shifting by one puts "serve" in the slot of the program name, so serve_main sees its own
  // arguments from index 1.
  if (argc > 1 && std::string(argv[1]) == "serve") return serve_main(argc - 1, argv + 1);
  std::vector<std::string> pos;
  uint64_t seed = 1;
  double size_mb = 256;
  double density = 1;
  FileFormat f;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument and advances i past it, so the loop does not read an option's value
    // as another option or as a positional name.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    double d = 0;
    if (a == "--list") {
      for (const auto& s : scenario_list()) std::printf("%-10s %s\n", s.name, s.about);
      return 0;
    } else if (a == "--seed") {
      if (!value(v) || !number(v, d)) return usage();
      // number() only vets the text here; the seed is parsed again as an integer because a double
      // holds just 53 bits exactly and would round large seeds.
      seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (a == "--format") {
      if (!value(v) || (v != "pcap" && v != "pcapng")) return usage();
      f.kind = v == "pcap" ? FileKind::PCAP : FileKind::PCAPNG;
    } else if (a == "--link") {
      if (!value(v)) return usage();
      const auto l = link_from_name(v);
      if (!l) return usage();
      f.link = *l;
    } else if (a == "--size") {
      if (!value(v) || !number(v, size_mb)) return usage();
    } else if (a == "--density") {
      if (!value(v) || !number(v, density)) return usage();
    } else if (a == "--big-endian") {
      f.big_endian = true;
    } else if (a == "--nanos") {
      f.nanos = true;
    } else if (a == "--tsresol") {
      if (!value(v) || v != "6") return usage();
      f.tsresol = 6;
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      pos.push_back(a);
    }
  }
  if (pos.size() != 2) return usage();
  // Checked after the loop because the two options may come in either order.
  if (f.kind == FileKind::PCAPNG && f.nanos) return usage();
  try {
    const Capture cap = build_scenario(pos[0], seed, size_mb, density);
    write_capture(cap, pos[1], f);
    const std::string truth = pos[1] + ".truth.json";
    std::ofstream out(truth, std::ios::binary | std::ios::trunc);
    out << truth_json(cap, f).dump(1, ' ', false) << '\n';
    // A failed open is caught here too: writing to a failed stream does nothing and leaves it
    // failed.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", truth.c_str());
      return 1;
    }
  } catch (const std::invalid_argument& e) {
    // Bad input exits with 2, like a usage error, and any other failure with 1. This handler has
    // to stand first, since invalid_argument is itself a std::exception.
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
