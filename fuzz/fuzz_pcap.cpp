// Capture file bytes through the reader and every packet through a pipeline with all callbacks
// set: no crash, no hang, bounded memory.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "capture/pcap.hpp"
#include "capture/pipeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrel;
  uint64_t seen = 0;
  Pipeline pl([&seen](const Event& e, double ts) { seen += e.index() + (ts > 0); }, nullptr,
              [&seen](const FlowKey& k, double, bool has_data, bool lost) {
                seen += k.sport + has_data + lost;
              },
              [&seen](uint16_t op, std::span<const uint8_t> payload, double, bool bundle) {
                seen += op + payload.size() + bundle;
              });
  auto reader = PcapReader::from_bytes(std::vector<uint8_t>(data, data + size));
  PcapPacket p;
  try {
    while (reader.next(p)) pl.process(p.data, p.ts);
  } catch (const CaptureFileError&) {
  }
  return int(seen & 0);
}
