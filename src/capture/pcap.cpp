#include "capture/pcap.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

namespace vantrel {

namespace {

constexpr uint32_t PCAPNG_SHB = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_IDB = 1;
constexpr uint32_t PCAPNG_EPB = 6;
constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_IF_TSRESOL = 9;

uint16_t rd16(const uint8_t* p, bool be) {
  return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
uint32_t rd32(const uint8_t* p, bool be) {
  return be ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
            : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

std::string os_error(int err) { return std::strerror(err); }

// Ticks per second of a pcapng interface, from the one-byte if_tsresol value.
struct TsUnit {
  uint64_t ticks = 1000000;  // exact when it fits 64 bits
  double ticks_f = 1e6;
  bool exact = true;
};

TsUnit ts_unit(uint8_t v) {
  TsUnit u;
  if (v & 0x80) {
    int e = v & 0x7f;
    u.ticks_f = std::ldexp(1.0, e);
    u.exact = e < 64;
    u.ticks = u.exact ? uint64_t(1) << e : 0;
  } else {
    u.ticks_f = std::pow(10.0, v);
    u.exact = v <= 19;
    u.ticks = 1;
    for (int i = 0; u.exact && i < v; ++i) u.ticks *= 10;
  }
  return u;
}

double ts_seconds(uint64_t t, const TsUnit& u) {
  // Splitting keeps nanosecond stamps precise: the whole count exceeds a double's 53 bits.
  if (u.exact) return double(t / u.ticks) + double(t % u.ticks) / double(u.ticks);
  return double(t) / u.ticks_f;
}

}  // namespace

std::span<const uint8_t> strip_link(uint32_t linktype, std::span<const uint8_t> frame) {
  switch (linktype) {
    case LINKTYPE_ETHERNET: {
      if (frame.size() < 14) return {};
      uint16_t type = rd16(frame.data() + 12, true);
      size_t start = 14;
      if (type == 0x8100 && frame.size() >= 18) {
        type = rd16(frame.data() + 16, true);
        start = 18;
      }
      if (type != 0x0800) return {};
      return frame.subspan(start);
    }
    case LINKTYPE_RAW:
    case LINKTYPE_IPV4:
    case 12:
    case 14:
      return frame;
    case 0:
      if (frame.size() > 4) return frame.subspan(4);
      return {};
    default:
      return {};
  }
}

struct PcapReader::Impl {
  enum class Format { UNKNOWN, CLASSIC, PCAPNG, DONE };
  struct Iface {
    uint32_t linktype;
    TsUnit unit;
  };

  // The bytes: a read-only map of the file, or an owned buffer.
  std::vector<uint8_t> owned;
  const uint8_t* base = nullptr;
  size_t size = 0;
  void* map = nullptr;
  size_t map_len = 0;
  std::optional<std::string> open_error;

  Format format = Format::UNKNOWN;
  size_t pos = 0;
  bool be = false;
  bool nano = false;
  uint32_t linktype = 0;
  std::vector<Iface> ifaces;

  ~Impl() {
    if (map) munmap(map, map_len);
  }

  void open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      open_error = fmt::format("Kayıt dosyası açılamadı: {} ({})", path, os_error(errno));
      return;
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (m != MAP_FAILED) {
        map = m;
        map_len = size_t(st.st_size);
        base = static_cast<const uint8_t*>(m);
        size = map_len;
        madvise(m, map_len, MADV_SEQUENTIAL);
        ::close(fd);
        return;
      }
    }
    // Not mappable (a pipe, an empty file, a special file): read it whole instead.
    uint8_t chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR) continue;
        open_error = fmt::format("Kayıt dosyası okunamadı: {} ({})", path, os_error(errno));
        owned.clear();
        break;
      }
      if (n == 0) break;
      owned.insert(owned.end(), chunk, chunk + n);
    }
    ::close(fd);
    base = owned.data();
    size = owned.size();
  }

  void start() {
    if (open_error) {
      format = Format::DONE;
      throw CaptureFileError(*open_error);
    }
    if (size < 4) {
      format = Format::DONE;
      throw CaptureFileError(NOT_A_CAPTURE);
    }
    const uint8_t* m = base;
    auto is = [m](uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
      return m[0] == a && m[1] == b && m[2] == c && m[3] == d;
    };
    if (is(0xD4, 0xC3, 0xB2, 0xA1) || is(0x4D, 0x3C, 0xB2, 0xA1) || is(0xA1, 0xB2, 0xC3, 0xD4) ||
        is(0xA1, 0xB2, 0x3C, 0x4D)) {
      be = m[0] == 0xA1;
      nano = be ? m[2] == 0x3C : m[0] == 0x4D;
      format = Format::CLASSIC;
      if (size < 24) {
        format = Format::DONE;
        return;
      }
      linktype = rd32(m + 20, be) & 0xFFFF;
      pos = 24;
    } else if (is(0x0A, 0x0D, 0x0D, 0x0A)) {
      format = Format::PCAPNG;
      be = false;
      pos = 0;
    } else {
      format = Format::DONE;
      throw CaptureFileError(NOT_A_CAPTURE);
    }
  }

  bool next_classic(PcapPacket& out) {
    while (size - pos >= 16) {
      const uint8_t* h = base + pos;
      uint32_t sec = rd32(h, be);
      uint32_t frac = rd32(h + 4, be);
      uint32_t caplen = rd32(h + 8, be);
      pos += 16;
      size_t n = std::min<size_t>(caplen, size - pos);
      std::span<const uint8_t> frame(base + pos, n);
      pos += n;
      auto pkt = strip_link(linktype, frame);
      if (pkt.empty()) continue;
      out.ts = double(sec) + double(frac) / (nano ? 1e9 : 1e6);
      out.data = pkt;
      return true;
    }
    format = Format::DONE;
    return false;
  }

  // Reads if_tsresol among the options that start at `off` in an IDB body ending at `end`.
  TsUnit idb_unit(size_t off, size_t end) const {
    TsUnit unit;
    while (end >= off && end - off >= 4) {
      uint16_t code = rd16(base + off, be);
      uint16_t len = rd16(base + off + 2, be);
      if (code == OPT_END) break;
      off += 4;
      if (len > end - off) break;
      if (code == OPT_IF_TSRESOL && len >= 1) unit = ts_unit(base[off]);
      size_t padded = (size_t(len) + 3) & ~size_t(3);
      if (padded > end - off) break;
      off += padded;
    }
    return unit;
  }

  bool next_pcapng(PcapPacket& out) {
    while (size - pos >= 12) {
      const uint8_t* b = base + pos;
      uint32_t type = rd32(b, be);
      if (type == PCAPNG_SHB) {
        be = !(b[8] == 0x4D && b[9] == 0x3C && b[10] == 0x2B && b[11] == 0x1A);
        ifaces.clear();
      }
      uint32_t len = rd32(b + 4, be);
      if (len < 12) break;
      size_t body = pos + 8;
      // A block claiming more than the file holds is cut at the file's end.
      size_t body_end = len <= size - pos ? pos + len - 4 : size;
      pos = len <= size - pos ? pos + len : size;
      size_t body_len = body_end - body;
      if (type == PCAPNG_IDB) {
        if (body_len >= 2) {
          uint32_t lt = rd16(base + body, be);
          TsUnit unit = body_len > 8 ? idb_unit(body + 8, body_end) : TsUnit{};
          ifaces.push_back({lt, unit});
        }
      } else if (type == PCAPNG_EPB && body_len >= 20) {
        const uint8_t* e = base + body;
        uint32_t ifid = rd32(e, be);
        uint64_t t = uint64_t(rd32(e + 4, be)) << 32 | rd32(e + 8, be);
        uint32_t caplen = rd32(e + 12, be);
        size_t n = std::min<size_t>(caplen, body_len - 20);
        const Iface* iface = ifid < ifaces.size() ? &ifaces[ifid] : nullptr;
        auto pkt = strip_link(iface ? iface->linktype : LINKTYPE_ETHERNET,
                              std::span<const uint8_t>(e + 20, n));
        if (pkt.empty()) continue;
        out.ts = ts_seconds(t, iface ? iface->unit : TsUnit{});
        out.data = pkt;
        return true;
      }
    }
    format = Format::DONE;
    return false;
  }
};

PcapReader::PcapReader() : impl_(std::make_unique<Impl>()) {}

PcapReader::PcapReader(std::string path) : PcapReader() { impl_->open(path); }

PcapReader PcapReader::from_bytes(std::vector<uint8_t> bytes) {
  PcapReader r;
  r.impl_->owned = std::move(bytes);
  r.impl_->base = r.impl_->owned.data();
  r.impl_->size = r.impl_->owned.size();
  return r;
}

PcapReader::PcapReader(PcapReader&&) noexcept = default;
PcapReader& PcapReader::operator=(PcapReader&&) noexcept = default;
PcapReader::~PcapReader() = default;

bool PcapReader::next(PcapPacket& out) {
  if (!impl_) return false;
  Impl& s = *impl_;
  if (s.format == Impl::Format::UNKNOWN) s.start();
  switch (s.format) {
    case Impl::Format::CLASSIC:
      return s.next_classic(out);
    case Impl::Format::PCAPNG:
      return s.next_pcapng(out);
    default:
      return false;
  }
}

PcapWriter::PcapWriter(const std::string& path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) {
    throw CaptureFileError(
        fmt::format("Kayıt dosyası oluşturulamadı: {} ({})", path, os_error(errno)));
  }
  uint8_t h[24];
  put32(h, 0xA1B2C3D4);
  put16(h + 4, 2);
  put16(h + 6, 4);
  put32(h + 8, 0);
  put32(h + 12, 0);
  put32(h + 16, 65535);
  put32(h + 20, LINKTYPE_RAW);
  if (std::fwrite(h, 1, sizeof h, f_) != sizeof h) {
    int err = errno;
    std::fclose(f_);
    f_ = nullptr;
    throw CaptureFileError(fmt::format("Kayıt dosyası yazılamadı: {} ({})", path, os_error(err)));
  }
}

PcapWriter::~PcapWriter() { close(); }

void PcapWriter::write(std::span<const uint8_t> packet, double ts) {
  double whole = std::trunc(ts);
  if (!(std::fabs(whole) < 9e18)) whole = ts = 0;  // a broken clock must not be undefined behaviour
  auto sec = uint32_t(int64_t(whole));
  auto usec = uint32_t(int64_t((ts - whole) * 1000000.0));
  uint8_t h[16];
  put32(h, sec);
  put32(h + 4, usec);
  put32(h + 8, uint32_t(packet.size()));
  put32(h + 12, uint32_t(packet.size()));
  std::lock_guard lock(mu_);
  if (!f_) return;
  std::fwrite(h, 1, sizeof h, f_);
  std::fwrite(packet.data(), 1, packet.size(), f_);
}

void PcapWriter::close() {
  std::lock_guard lock(mu_);
  if (!f_) return;
  std::fflush(f_);
  std::fclose(f_);
  f_ = nullptr;
}

}  // namespace vantrel
