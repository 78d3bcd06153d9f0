// Throughput of the protocol layer: the LZ4 block decoder against liblz4 on the same blocks, and
// the frame splitter on plain frames, bundles, envelopes and streams that keep its search
// undecided; and how long the splitter's search waits when it joins a stream.

#include <benchmark/benchmark.h>
#include <lz4.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "protocol/lz4block.hpp"
#include "protocol/wire.hpp"
#include "synth/scenario.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

void put_varint(Bytes& b, uint64_t v) {
  do {
    uint8_t c = v & 0x7F;
    v >>= 7;
    if (v) c |= 0x80;
    b.push_back(c);
  } while (v);
}

void put_le(Bytes& b, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

void put_frame(Bytes& out, uint16_t op, const Bytes& payload) {
  put_varint(out, payload.size() + 6);
  out.push_back(uint8_t(op >> 8));
  out.push_back(uint8_t(op));
  out.insert(out.end(), payload.begin(), payload.end());
}

// Hit and periodic frames as a fight sends them: a few dozen entities, a handful of skills,
// damage spread over several varint widths, and now and then other short frames.
Bytes game_frames(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> kind(0, 19);
  std::uniform_int_distribution<uint64_t> entity(40000, 40060);
  std::uniform_int_distribution<int> skill(0, 11);
  std::lognormal_distribution<double> damage(8.0, 1.5);
  Bytes out;
  while (out.size() < n) {
    const int k = kind(rng);
    Bytes p;
    if (k < 12) {
      put_varint(p, entity(rng));
      put_varint(p, k < 3 ? 0x06 : 0x04);
      put_varint(p, 1);
      put_varint(p, entity(rng));
      put_le(p, 11020000 + 10000 * skill(rng), 4);
      p.push_back(0);
      put_varint(p, k == 0 ? 3 : 1);
      if (k < 3) {
        p.push_back(uint8_t(k));
        put_varint(p, 0);
        p.push_back(1);
      }
      put_le(p, rng() & 0xFFFF, 4);
      const uint32_t seq = rng() & 0xFF;
      put_le(p, seq, 4);
      put_varint(p, 3000 + rng() % 4000);
      put_varint(p, uint64_t(damage(rng)) + 1);
      p.push_back(uint8_t(seq));
      p.push_back(0);
      put_frame(out, 0x0438, p);
    } else if (k < 17) {
      put_varint(p, entity(rng));
      p.push_back(2);
      put_varint(p, entity(rng));
      put_varint(p, rng() % 100);
      put_le(p, (11020000 + 10000 * skill(rng)) * 100 + 12, 4);
      put_varint(p, uint64_t(damage(rng) / 4) + 1);
      put_frame(out, 0x0538, p);
    } else if (k < 19) {
      put_le(p, 1700000000000 + out.size(), 8);
      put_frame(out, 0x0036, p);
    } else {
      put_varint(p, entity(rng));
      p.push_back(1);
      p.push_back(1);
      p.push_back(0);
      put_le(p, rng() % 100000, 4);
      put_frame(out, 0x008D, p);
    }
  }
  return out;
}

Bytes lz4_compress(const Bytes& plain) {
  Bytes out(size_t(LZ4_compressBound(int(plain.size()))));
  const int n =
      LZ4_compress_default(reinterpret_cast<const char*>(plain.data()),
                           reinterpret_cast<char*>(out.data()), int(plain.size()), int(out.size()));
  out.resize(size_t(n));
  return out;
}

struct Blocks {
  std::vector<Bytes> plain;
  std::vector<Bytes> packed;
  size_t plain_bytes = 0;
};

// About 1 MiB of plain bytes cut into blocks of `size`.
Blocks make_blocks(size_t size) {
  Blocks b;
  const Bytes all = game_frames(1 << 20, 1);
  for (size_t off = 0; off + size <= all.size(); off += size) {
    b.plain.emplace_back(all.begin() + off, all.begin() + off + size);
    b.packed.push_back(lz4_compress(b.plain.back()));
    b.plain_bytes += size;
  }
  return b;
}

void decode_ours(const Blocks& b, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < b.packed.size(); ++i) {
    vantrel::decompress_into(b.packed[i], b.plain[i].size(), out);
    benchmark::DoNotOptimize(out.data());
  }
}

void decode_ref(const Blocks& b, std::vector<uint8_t>& out) {
  for (size_t i = 0; i < b.packed.size(); ++i) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(b.packed[i].data()),
                                      reinterpret_cast<char*>(out.data()), int(b.packed[i].size()),
                                      int(out.size()));
    if (n != int(b.plain[i].size())) throw std::runtime_error("liblz4 failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_Lz4Ours(benchmark::State& state) {
  const Blocks b = make_blocks(size_t(state.range(0)));
  std::vector<uint8_t> out;
  decode_ours(b, out);
  if (out != b.plain.back()) state.SkipWithError("decoded bytes differ");
  for (auto _ : state) decode_ours(b, out);
  state.SetBytesProcessed(int64_t(state.iterations() * b.plain_bytes));
}

void BM_Lz4Reference(benchmark::State& state) {
  const Blocks b = make_blocks(size_t(state.range(0)));
  std::vector<uint8_t> out(size_t(state.range(0)));
  for (auto _ : state) decode_ref(b, out);
  state.SetBytesProcessed(int64_t(state.iterations() * b.plain_bytes));
}

// Both decoders in one run, alternating, so the ratio is measured under the same conditions.
void BM_Lz4Ratio(benchmark::State& state) {
  const Blocks b = make_blocks(size_t(state.range(0)));
  std::vector<uint8_t> ours;
  std::vector<uint8_t> ref(size_t(state.range(0)));
  double t_ours = 0;
  double t_ref = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto a = clock::now();
    decode_ours(b, ours);
    const auto m = clock::now();
    decode_ref(b, ref);
    const auto z = clock::now();
    t_ours += std::chrono::duration<double>(m - a).count();
    t_ref += std::chrono::duration<double>(z - m).count();
  }
  const double bytes = double(state.iterations()) * double(b.plain_bytes);
  state.counters["ours_Bps"] = bytes / t_ours;
  state.counters["lz4_Bps"] = bytes / t_ref;
  state.counters["ratio"] = t_ref / t_ours;
  size_t packed = 0;
  for (const auto& p : b.packed) packed += p.size();
  state.counters["packed_pct"] = 100.0 * double(packed) / double(b.plain_bytes);
}

BENCHMARK(BM_Lz4Ours)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_Lz4Reference)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);
BENCHMARK(BM_Lz4Ratio)->RangeMultiplier(4)->Range(1 << 10, 1 << 16);

// --- Frame splitter

struct Count {
  uint64_t frames = 0;
  uint64_t bytes = 0;
};

void run_framer(benchmark::State& state, const Bytes& stream, size_t chunk) {
  Count c;
  vantrel::Framer fr([&c](uint16_t, std::span<const uint8_t> p, bool) {
    ++c.frames;
    c.bytes += p.size();
  });
  auto feed_all = [&] {
    for (size_t off = 0; off < stream.size(); off += chunk) {
      fr.feed(std::span<const uint8_t>(stream).subspan(off, std::min(chunk, stream.size() - off)));
    }
  };
  fr.feed(stream);  // aligned (and in envelope mode) from here on
  if (fr.stats().resyncs != 0 || fr.stats().skipped != 0) state.SkipWithError("stream not clean");
  for (auto _ : state) feed_all();
  benchmark::DoNotOptimize(c);
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
  state.counters["frames_per_s"] =
      benchmark::Counter(double(c.frames), benchmark::Counter::kIsRate);
}

void BM_FramerPlain(benchmark::State& state) {
  run_framer(state, game_frames(4 << 20, 2), size_t(state.range(0)));
}

// Bundles of about 40 frames each, as the server packs bursts.
Bytes bundled_stream() {
  const Bytes plain = game_frames(4 << 20, 3);
  Bytes out;
  size_t off = 0;
  while (off < plain.size()) {
    size_t end = off;
    for (int i = 0; i < 40 && end < plain.size(); ++i) {
      const vantrel::Varint v = vantrel::uvarint(plain, end);
      end += size_t(v.value) + size_t(v.width) - 4;
    }
    const Bytes part(plain.begin() + off, plain.begin() + end);
    const Bytes block = lz4_compress(part);
    Bytes body = {0xFF, 0xFF};
    put_le(body, part.size(), 4);
    body.insert(body.end(), block.begin(), block.end());
    put_varint(out, body.size() + 4);
    out.insert(out.end(), body.begin(), body.end());
    off = end;
  }
  return out;
}

void BM_FramerBundles(benchmark::State& state) {
  run_framer(state, bundled_stream(), size_t(state.range(0)));
}

// The plain stream in envelopes of whole frames, up to about one segment each.
Bytes enveloped_stream() {
  const Bytes plain = game_frames(4 << 20, 4);
  Bytes out;
  size_t off = 0;
  while (off < plain.size()) {
    size_t end = off;
    while (end < plain.size()) {
      const vantrel::Varint v = vantrel::uvarint(plain, end);
      const size_t next = end + size_t(v.value) + size_t(v.width) - 4;
      if (next - off > 1400 && end > off) break;
      end = next;
    }
    put_le(out, end - off, 4);
    out.insert(out.end(), plain.begin() + off, plain.begin() + end);
    off = end;
  }
  return out;
}

void BM_FramerEnvelopes(benchmark::State& state) {
  run_framer(state, enveloped_stream(), size_t(state.range(0)));
}

BENCHMARK(BM_FramerPlain)->Arg(1460)->Arg(65536);
BENCHMARK(BM_FramerBundles)->Arg(1460)->Arg(65536);
BENCHMARK(BM_FramerEnvelopes)->Arg(1460)->Arg(65536);

// --- Streams crafted to keep the alignment search undecided, fed to fresh splitters.

// A plausible frame followed by 00 filler: its partner never shows.
Bytes stalled_stream() {
  Bytes out;
  for (int i = 0; i < 2; ++i) {
    put_frame(out, 0x0438, Bytes(4, 0x01));
    out.insert(out.end(), (2 << 20) + 1000, 0x00);
  }
  return out;
}

// Two plausible frame starts every eight bytes, one claiming 16381 bytes and one 124; both land
// on bytes that start no frame.
Bytes long_candidates_stream() {
  Bytes out;
  while (out.size() < (4 << 20)) out.insert(out.end(), {0xFF, 0x7F, 0x38, 0x38, 1, 1, 1, 1});
  return out;
}

// Envelope headers whose third link breaks: each chain stays open for about 40 KB.
Bytes open_chains_stream() {
  Bytes out;
  while (out.size() < (4 << 20)) {
    put_le(out, 20000, 4);
    put_frame(out, 0x0438, Bytes(4, 0x01));
    out.resize(out.size() + 20000 - 7, 0x00);
    put_le(out, 20000, 4);
    out.resize(out.size() + 20000, 0x00);
    put_le(out, 0xFFFFFFFF, 4);
  }
  return out;
}

void run_fresh(benchmark::State& state, const Bytes& stream) {
  const size_t chunk = size_t(state.range(0));
  uint64_t frames = 0;
  for (auto _ : state) {
    vantrel::Framer fr([&frames](uint16_t, std::span<const uint8_t>, bool) { ++frames; });
    for (size_t off = 0; off < stream.size(); off += chunk) {
      fr.feed(std::span<const uint8_t>(stream).subspan(off, std::min(chunk, stream.size() - off)));
    }
    benchmark::DoNotOptimize(fr.stats().skipped);
  }
  benchmark::DoNotOptimize(frames);
  state.SetBytesProcessed(int64_t(state.iterations() * stream.size()));
}

void BM_FramerStalled(benchmark::State& state) { run_fresh(state, stalled_stream()); }
void BM_FramerLongCandidates(benchmark::State& state) {
  run_fresh(state, long_candidates_stream());
}
void BM_FramerOpenChains(benchmark::State& state) { run_fresh(state, open_chains_stream()); }

BENCHMARK(BM_FramerStalled)->Arg(64)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramerLongCandidates)->Arg(64)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FramerOpenChains)->Arg(64)->Arg(1460)->Arg(65536)->Unit(benchmark::kMillisecond);

// --- Alignment delay: a splitter joins a synthesized plain stream at a segment start and is fed
// the segments that follow. Its first frame comes out once the search has decided every
// candidate before it; the delay is what that costs over the segment that completes the first
// frame's own pair.

// The stream offset the pair at k needs on its own: the next frame's length and opcode (and the
// third body byte when that opens F0..FE FF).
size_t own_need(const Bytes& b, size_t k) {
  const vantrel::FrameLen f = vantrel::frame_len(b, k, false);
  size_t j = k + f.total;
  while (j < b.size() && b[j] == 0) ++j;
  const vantrel::Varint v = vantrel::uvarint(b, j);
  const size_t body = j + size_t(v.width);
  return body + (b[body + 1] == 0xFF && b[body] >= 0xF0 && b[body] != 0xFF ? 3 : 2);
}

struct Delays {
  size_t joins = 0;
  std::vector<double> bytes, seconds;  // of the delayed joins
};

void join_every_segment(const vantrel::synth::Conn& c, Delays& d) {
  using vantrel::synth::Seg;
  std::vector<Seg> segs;  // the stream in order, each byte once
  for (size_t at = 0; const auto& s : c.segs) {
    if (s.off != at) continue;
    segs.push_back(s);
    at += s.len;
  }
  for (size_t i = segs.size() / 10; i < segs.size() * 9 / 10; ++i) {
    bool out = false;
    vantrel::Framer fr([&out](uint16_t, std::span<const uint8_t>, bool) { out = true; });
    size_t j = i;
    for (; j < segs.size() && !out; ++j) {
      fr.feed(std::span<const uint8_t>(c.wire.bytes).subspan(segs[j].off, segs[j].len));
    }
    if (!out) continue;
    --j;
    const size_t need = own_need(c.wire.bytes, segs[i].off + fr.stats().skipped);
    size_t own = i;
    while (segs[own].off + segs[own].len < need) ++own;
    ++d.joins;
    if (j == own) continue;
    d.bytes.push_back(double(segs[j].off + segs[j].len - segs[own].off - segs[own].len));
    d.seconds.push_back(double(segs[j].t_ns - segs[own].t_ns) / 1e9);
  }
}

void BM_AlignmentDelay(benchmark::State& state) {
  std::vector<vantrel::synth::Capture> caps;
  for (const char* name : {"clean", "bundles", "midstream", "decoys", "faults", "raid"}) {
    for (uint64_t seed : {1, 2, 3}) caps.push_back(vantrel::synth::build_scenario(name, seed));
  }
  Delays d;
  for (auto _ : state) {
    d = {};
    for (const auto& cap : caps) {
      for (const auto& c : cap.conns) {
        if (c.game && c.wire.envelopes.empty()) join_every_segment(c, d);
      }
    }
  }
  std::sort(d.bytes.begin(), d.bytes.end());
  std::sort(d.seconds.begin(), d.seconds.end());
  auto at = [](const std::vector<double>& v, double q) {
    return v.empty() ? 0.0 : v[size_t(q * double(v.size() - 1))];
  };
  double sum = 0;
  for (double b : d.bytes) sum += b;
  state.counters["joins"] = double(d.joins);
  state.counters["delayed_pct"] = 100.0 * double(d.bytes.size()) / double(d.joins);
  state.counters["mean_B"] = sum / double(d.joins);
  state.counters["delayed_median_B"] = at(d.bytes, 0.5);
  state.counters["delayed_p90_B"] = at(d.bytes, 0.9);
  state.counters["max_B"] = at(d.bytes, 1.0);
  state.counters["delayed_median_s"] = at(d.seconds, 0.5);
  state.counters["delayed_p90_s"] = at(d.seconds, 0.9);
  state.counters["max_s"] = at(d.seconds, 1.0);
}

BENCHMARK(BM_AlignmentDelay)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
