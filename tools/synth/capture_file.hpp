#pragma once
// Capture file writers of the synthesizer's own (classic pcap in both byte orders with micro- or
// nanosecond stamps, pcapng), kept apart from the program's writer so that its reader is tested
// against files it did not make.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vantrel::synth {

enum class Link { ETHER, VLAN, RAW, IPV4, LOOP };
enum class FileKind { PCAP, PCAPNG };

struct FileFormat {
  FileKind kind = FileKind::PCAP;
  Link link = Link::ETHER;
  bool big_endian = false;
  bool nanos = false;  // classic pcap: the nanosecond magic
  int tsresol = 0;     // pcapng: 0 writes no if_tsresol option (microseconds); else 6 or 9
};

uint32_t link_type(Link l);
std::optional<Link> link_from_name(const std::string& s);
const char* link_name(Link l);

// The time a reader following the formats' rules gives for a record stamped `t_ns`: whole
// microseconds (or nanoseconds) as the format stores them, combined the way the reader does.
double read_time(const FileFormat& f, int64_t t_ns);

// The link-layer frame around an IP packet; `ethertype` 0x0800 for IPv4, 0x86DD for IPv6.
std::vector<uint8_t> link_frame(const FileFormat& f, std::span<const uint8_t> ip,
                                uint16_t ethertype = 0x0800);

class CaptureWriter {
 public:
  // To a file (truncated); throws std::runtime_error when it cannot be created.
  CaptureWriter(const std::string& path, const FileFormat& f);
  // To memory, see `bytes`.
  explicit CaptureWriter(const FileFormat& f);
  ~CaptureWriter();
  CaptureWriter(const CaptureWriter&) = delete;
  CaptureWriter& operator=(const CaptureWriter&) = delete;

  void write(int64_t t_ns, std::span<const uint8_t> ip, uint16_t ethertype = 0x0800);
  // A record of a ready link-layer frame.
  void write_frame(int64_t t_ns, std::span<const uint8_t> frame);
  void close();
  const std::vector<uint8_t>& bytes() const { return buf_; }
  uint64_t written() const { return total_; }

 private:
  void write_header();
  void put16(uint32_t v);
  void put32(uint32_t v);
  void flush(bool all);

  FileFormat f_;
  std::FILE* file_ = nullptr;
  std::vector<uint8_t> buf_;
  uint64_t total_ = 0;
};

}  // namespace vantrel::synth
