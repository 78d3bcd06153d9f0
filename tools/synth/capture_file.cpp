/*
 * Builds pcap or pcapng captures in a buffer and, when a path was given, drains that buffer to the
 * file. The constructor writes the file header at once; after that write wraps each IP packet for
 * the chosen link and write_frame adds the stamped record. Multi-byte fields of headers and
 * records go through put16 and put32, which apply the byte order. Without a file nothing is
 * drained, and the buffer is the finished capture.
 */
#include "synth/capture_file.hpp"

#include <algorithm>
#include <stdexcept>

namespace vantrel::synth {

namespace {

// 4 MiB. The size is checked after a whole record was appended, so the buffer can pass this by
// less than one record.
constexpr size_t FLUSH_AT = 4 << 20;

}  // namespace

uint32_t link_type(Link l) {
  switch (l) {
    case Link::ETHER:
    case Link::VLAN:
      // The VLAN tag is part of the Ethernet frame, so both links share one type number.
      return 1;
    case Link::RAW:
      return 101;
    case Link::IPV4:
      return 228;
    case Link::LOOP:
      return 0;
  }
  return 1;
}

std::optional<Link> link_from_name(const std::string& s) {
  // Compares with link_name, so the spellings live in one place. A new link must be added to this
  // list too, or its name yields nullopt.
  for (Link l : {Link::ETHER, Link::VLAN, Link::RAW, Link::IPV4, Link::LOOP})
    if (s == link_name(l)) return l;
  return std::nullopt;
}

const char* link_name(Link l) {
  switch (l) {
    case Link::ETHER:
      return "ether";
    case Link::VLAN:
      return "vlan";
    case Link::RAW:
      return "raw";
    case Link::IPV4:
      return "ipv4";
    case Link::LOOP:
      return "loop";
  }
  return "ether";
}

// Repeats the truncation done in write_frame, so the two have to change together.
double read_time(const FileFormat& f, int64_t t_ns) {
  if (f.kind == FileKind::PCAPNG) {
    // Units of the interface's resolution, read back as microseconds.
    const int64_t units = f.tsresol == 9 ? t_ns : t_ns / 1000;
    return static_cast<double>(static_cast<uint64_t>(units)) / 1000000.0;
  }
  const int64_t sec = t_ns / 1000000000;
  // A stamp of 1500000999 has the fraction 500000 in microseconds and reads as 1.5; with nanos it
  // keeps 500000999.
  const int64_t frac = f.nanos ? t_ns % 1000000000 : (t_ns % 1000000000) / 1000;
  return static_cast<double>(sec) + static_cast<double>(frac) / (f.nanos ? 1e9 : 1e6);
}

std::vector<uint8_t> link_frame(const FileFormat& f, std::span<const uint8_t> ip,
                                uint16_t ethertype) {
  std::vector<uint8_t> out;
  switch (f.link) {
    case Link::RAW:
    case Link::IPV4:
      out.assign(ip.begin(), ip.end());
      return out;
    case Link::LOOP: {
      const uint32_t family = ethertype == 0x86DD ? 24 : 2;  // host order of the writer
      out.resize(4 + ip.size());
      // For IPv4 this gives 00 00 00 02 in a big-endian file and 02 00 00 00 in a little-endian
      // one, the same order put32 uses for the headers.
      for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] =
            static_cast<uint8_t>(family >> (f.big_endian ? 8 * (3 - i) : 8 * i));
      std::copy(ip.begin(), ip.end(), out.begin() + 4);
      return out;
    }
    case Link::ETHER:
    case Link::VLAN: {
      // Addresses made from the IPv4 addresses, so each host keeps one.
      uint8_t hdr[18] = {0x02, 0x00, 0, 0, 0, 1, 0x02, 0x00, 0, 0, 0, 2};
      if (ethertype == 0x0800 && ip.size() >= 20) {
        for (int i = 0; i < 4; ++i) {
          hdr[2 + i] = ip[16 + i];
          hdr[8 + i] = ip[12 + i];
        }
      }
      size_t n = 12;
      if (f.link == Link::VLAN) {
        hdr[n++] = 0x81;  // VLAN 100
        hdr[n++] = 0x00;
        hdr[n++] = 0x00;
        hdr[n++] = 0x64;
      }
      hdr[n++] = static_cast<uint8_t>(ethertype >> 8);
      hdr[n++] = static_cast<uint8_t>(ethertype);
      // A 28-byte packet behind 14 header bytes makes 42, so 18 zeros follow it. A reader has to
      // take the packet's end from the IP header, not from the frame length.
      out.resize(std::max<size_t>(60, n + ip.size()), 0);  // padding up to the minimum frame
      std::copy(hdr, hdr + n, out.begin());
      std::copy(ip.begin(), ip.end(), out.begin() + static_cast<long>(n));
      return out;
    }
  }
  return out;
}

CaptureWriter::CaptureWriter(const std::string& path, const FileFormat& f) : f_(f) {
  file_ = std::fopen(path.c_str(), "wb");
  if (!file_) throw std::runtime_error("cannot create " + path);
  write_header();
}

// file_ stays null, which turns flush and close into no-ops and leaves everything in the buffer.
CaptureWriter::CaptureWriter(const FileFormat& f) : f_(f) { write_header(); }

CaptureWriter::~CaptureWriter() {
  // An exception leaving a destructor would end the program, so a failed last write is dropped
  // here. Callers who need to know of it call close themselves.
  try {
    close();
  } catch (...) {
  }
}

void CaptureWriter::put16(uint32_t v) {
  if (f_.big_endian) {
    buf_.push_back(static_cast<uint8_t>(v >> 8));
    buf_.push_back(static_cast<uint8_t>(v));
  } else {
    buf_.push_back(static_cast<uint8_t>(v));
    buf_.push_back(static_cast<uint8_t>(v >> 8));
  }
}

void CaptureWriter::put32(uint32_t v) {
  for (int i = 0; i < 4; ++i)
    buf_.push_back(static_cast<uint8_t>(v >> (f_.big_endian ? 8 * (3 - i) : 8 * i)));
}

void CaptureWriter::write_header() {
  const uint32_t lt = link_type(f_.link);
  if (f_.kind == FileKind::PCAP) {
    // The magic, written in the file's own byte order, tells a reader both that order and the unit
    // of the fractions.
    put32(f_.nanos ? 0xA1B23C4D : 0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(262144);
    put32(lt);
    return;
  }
  // Section header block.
  put32(0x0A0D0D0A);
  put32(28);
  put32(0x1A2B3C4D);
  put16(1);
  put16(0);
  put32(0xFFFFFFFF);  // section length unknown (-1)
  put32(0xFFFFFFFF);
  put32(28);
  // Interface description block.
  const uint32_t len = 20 + (f_.tsresol ? 12 : 0);
  put32(1);
  put32(len);
  put16(lt);
  put16(0);
  put32(262144);
  if (f_.tsresol) {
    put16(9);  // if_tsresol
    put16(1);
    buf_.push_back(static_cast<uint8_t>(f_.tsresol));
    // The option length above stays 1; padding to four bytes is not counted in it.
    buf_.insert(buf_.end(), 3, 0);
    put16(0);  // opt_endofopt
    put16(0);
  }
  put32(len);
}

void CaptureWriter::write(int64_t t_ns, std::span<const uint8_t> ip, uint16_t ethertype) {
  if (f_.link == Link::RAW || f_.link == Link::IPV4) {
    write_frame(t_ns, ip);
    return;
  }
  const auto fr = link_frame(f_, ip, ethertype);
  write_frame(t_ns, fr);
}

void CaptureWriter::write_frame(int64_t t_ns, std::span<const uint8_t> frame) {
  const auto n = static_cast<uint32_t>(frame.size());
  if (f_.kind == FileKind::PCAP) {
    put32(static_cast<uint32_t>(t_ns / 1000000000));
    put32(static_cast<uint32_t>(f_.nanos ? t_ns % 1000000000 : (t_ns % 1000000000) / 1000));
    put32(n);
    put32(n);
    buf_.insert(buf_.end(), frame.begin(), frame.end());
  } else {
    // A tsresol of 0 or 6 both mean microseconds; only 9 keeps the nanoseconds.
    const uint64_t units = static_cast<uint64_t>(f_.tsresol == 9 ? t_ns : t_ns / 1000);
    // The outer % 4 turns a pad of 4 into 0. A 61-byte frame gets 3 bytes and a block length of 32
    // + 61 + 3 = 96.
    const uint32_t pad = (4 - n % 4) % 4;
    const uint32_t len = 32 + n + pad;
    put32(6);
    put32(len);
    put32(0);
    // The high word comes first in either byte order; only the bytes within each word follow
    // big_endian.
    put32(static_cast<uint32_t>(units >> 32));
    put32(static_cast<uint32_t>(units));
    put32(n);
    put32(n);
    buf_.insert(buf_.end(), frame.begin(), frame.end());
    buf_.insert(buf_.end(), pad, 0);
    put32(len);
  }
  if (file_ && buf_.size() >= FLUSH_AT) flush(false);
}

void CaptureWriter::flush(bool) {
  if (!file_ || buf_.empty()) return;
  if (std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size())
    throw std::runtime_error("write failed");
  // Counts only bytes handed to the file, so it stays 0 for a capture in memory.
  total_ += buf_.size();
  buf_.clear();
}

void CaptureWriter::close() {
  if (!file_) return;
  flush(true);
  std::fclose(file_);
  // Makes a second close, such as the destructor's, return at once.
  file_ = nullptr;
}

}  // namespace vantrel::synth
