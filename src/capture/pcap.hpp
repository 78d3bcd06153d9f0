#pragma once
// Capture files: the classic pcap writer this program records with, and a reader for classic
// pcap (both byte orders, micro- and nanosecond magics) and pcapng (both byte orders).

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantrel {

inline constexpr uint32_t LINKTYPE_ETHERNET = 1;
inline constexpr uint32_t LINKTYPE_RAW = 101;
inline constexpr uint32_t LINKTYPE_IPV4 = 228;

// Raised for a file that cannot be read or is neither pcap nor pcapng.
class CaptureFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
inline constexpr const char* NOT_A_CAPTURE = "Tanınmayan kayıt dosyası (pcap/pcapng değil)";

struct PcapPacket {
  double ts = 0;                  // seconds since the Unix epoch
  std::span<const uint8_t> data;  // the IPv4 packet, valid until the reader's next call
};

class PcapReader {
 public:
  // Opening never throws: the failure surfaces at the first `next`. The file is read as it is
  // walked, never held whole; a pipe or device is read as a stream.
  explicit PcapReader(std::string path);
  static PcapReader from_bytes(std::vector<uint8_t> bytes);
  PcapReader(PcapReader&&) noexcept;
  PcapReader& operator=(PcapReader&&) noexcept;
  ~PcapReader();

  // The next usable IPv4 packet in file order; false at the end. Throws CaptureFileError when
  // the file is not a capture, cannot be read, or was shortened while it was read.
  bool next(PcapPacket& out);

 private:
  PcapReader();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

inline PcapReader read_pcap(std::string path) { return PcapReader(std::move(path)); }

// Strips the link header; an empty span when the frame carries no IPv4 packet.
std::span<const uint8_t> strip_link(uint32_t linktype, std::span<const uint8_t> frame);

class PcapWriter {
 public:
  // Creates (truncates) the file and writes the header; throws CaptureFileError when it cannot.
  explicit PcapWriter(const std::string& path);
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  void write(std::span<const uint8_t> packet, double ts);
  void close();

 private:
  std::mutex mu_;
  std::FILE* f_ = nullptr;
};

}  // namespace vantrel
