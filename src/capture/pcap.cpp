#include "capture/pcap.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/bytes.hpp"
#include "platform/posix_io.hpp"

namespace vantrel {

namespace {

// Classic files open with the magic in the writer's byte order; nanosecond files use another.
constexpr uint32_t PCAP_MAGIC = 0xA1B2C3D4;
constexpr uint32_t PCAP_MAGIC_NANO = 0xA1B23C4D;
constexpr uint16_t PCAP_VERSION_MAJOR = 2;
constexpr uint16_t PCAP_VERSION_MINOR = 4;
constexpr uint32_t PCAP_SNAPLEN = 65535;
constexpr size_t PCAP_FILE_HEADER = 24;
constexpr size_t PCAP_LINKTYPE_AT = 20;
constexpr size_t PCAP_RECORD_HEADER = 16;

constexpr uint32_t PCAPNG_SHB = 0x0A0D0D0A;
constexpr uint32_t PCAPNG_IDB = 1;
constexpr uint32_t PCAPNG_EPB = 6;
// Every block: type, length, body, length again.
constexpr size_t PCAPNG_BLOCK_MIN = 12;
constexpr size_t PCAPNG_BODY_AT = 8;
constexpr size_t PCAPNG_TRAILER = 4;
// The section header's byte-order magic, at block offset 8, as a little-endian file has it.
constexpr uint32_t PCAPNG_BYTE_ORDER = 0x1A2B3C4D;
// Enhanced packet block: interface, time high, time low, captured and original length.
constexpr size_t EPB_HEADER = 20;
constexpr uint16_t OPT_END = 0;
constexpr uint16_t OPT_IF_TSRESOL = 9;
// Read size: large sequential reads keep the throughput of a mapping without holding the file.
constexpr size_t BLOCK = size_t(4) << 20;
// Most of one record that is read; an IPv4 packet, even a merged one, is far smaller, and the
// rest of a record claiming more is skipped.
constexpr size_t MAX_RECORD = size_t(16) << 20;

// Link headers: Ethernet II (with at most one VLAN tag) and the 4-byte BSD loopback header.
constexpr size_t ETHER_HEADER = 14;
constexpr size_t ETHER_TYPE_AT = 12;
constexpr size_t VLAN_HEADER = 18;
constexpr size_t VLAN_TYPE_AT = 16;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;
constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint32_t LINKTYPE_NULL = 0;
constexpr uint32_t LINKTYPE_RAW_OLD = 12;  // raw IP under the numbers some systems used
constexpr uint32_t LINKTYPE_RAW_BSD = 14;
constexpr size_t LOOPBACK_HEADER = 4;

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
      if (frame.size() < ETHER_HEADER) return {};
      uint16_t type = load_be16(frame.data() + ETHER_TYPE_AT);
      size_t start = ETHER_HEADER;
      if (type == ETHERTYPE_VLAN && frame.size() >= VLAN_HEADER) {
        type = load_be16(frame.data() + VLAN_TYPE_AT);
        start = VLAN_HEADER;
      }
      if (type != ETHERTYPE_IPV4) return {};
      return frame.subspan(start);
    }
    case LINKTYPE_RAW:
    case LINKTYPE_IPV4:
    case LINKTYPE_RAW_OLD:
    case LINKTYPE_RAW_BSD:
      return frame;
    case LINKTYPE_NULL:
      if (frame.size() > LOOPBACK_HEADER) return frame.subspan(LOOPBACK_HEADER);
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

  // The file is read in large sequential blocks into `buf`; only the unread rest of the current
  // block and the record being read are held, never the whole file. A regular file is read up to
  // the size it had when it was opened; a stream (pipe, device) until it ends.
  std::string path;
  int fd = -1;
  bool regular = false;
  uint64_t expect = 0;  // regular files: size at open
  uint64_t offset = 0;  // file offset of buf[tail]
  bool eof = false;
  std::vector<uint8_t> buf;
  size_t head = 0;            // first unread byte
  size_t tail = 0;            // end of the bytes read
  uint64_t pending_skip = 0;  // rest of the last record, skipped at the next call
  std::optional<std::string> open_error;

  Format format = Format::UNKNOWN;
  bool be = false;
  bool nano = false;
  uint32_t linktype = 0;
  std::vector<Iface> ifaces;

  ~Impl() {
    if (fd >= 0) ::close(fd);
  }

  void open(std::string p) {
    path = std::move(p);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      open_error = fmt::format("Kayıt dosyası açılamadı: {} ({})", path, os_error(errno));
      return;
    }
    struct stat st {};
    // A regular file that reports no size (some kernel files) is read as a stream.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      regular = true;
      expect = uint64_t(st.st_size);
      posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
  }

  void set_bytes(std::vector<uint8_t> bytes) {
    buf = std::move(bytes);
    tail = buf.size();
    eof = true;
  }

  [[noreturn]] void read_failed(const std::string& why) {
    throw CaptureFileError(fmt::format("Kayıt dosyası okunamadı: {} ({})", path, why));
  }

  // Reads into buf[tail, buf.size()); false at the end of the file.
  bool read_more() {
    size_t room = buf.size() - tail;
    for (;;) {
      ssize_t n;
      if (regular) {
        if (offset >= expect) return false;
        room = size_t(std::min<uint64_t>(room, expect - offset));
        n = ::pread(fd, buf.data() + tail, room, off_t(offset));
      } else {
        n = ::read(fd, buf.data() + tail, room);
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        read_failed(os_error(errno));
      }
      // Shortened by someone else while it is read: what was counted on is gone.
      if (n == 0 && regular) read_failed("dosya okunurken kısaldı");
      if (n == 0) return false;
      tail += size_t(n);
      offset += uint64_t(n);
      return true;
    }
  }

  // Makes `need` unread bytes available when the file still has them; returns how many are.
  size_t fill(size_t need) {
    while (tail - head < need && !eof) {
      if (tail == buf.size()) {
        if (head > 0) {
          std::memmove(buf.data(), buf.data() + head, tail - head);
          tail -= head;
          head = 0;
        } else {
          // Grows only while data keeps coming, so a record that claims more than the file
          // holds costs no more than the file.
          size_t want = std::max({BLOCK, buf.size() * 2, need});
          if (regular) want = size_t(std::min<uint64_t>(want, tail + (expect - offset)));
          buf.resize(std::max(want, tail + 1));
        }
      }
      if (!read_more()) eof = true;
    }
    return tail - head;
  }

  const uint8_t* at() const { return buf.data() + head; }
  void consume(size_t n) { head += n; }

  void skip(uint64_t n) {
    size_t here = size_t(std::min<uint64_t>(n, tail - head));
    head += here;
    n -= here;
    if (n == 0 || eof) return;
    head = tail = 0;
    if (regular) {
      offset += std::min<uint64_t>(n, expect - offset);
      return;
    }
    while (n > 0) {
      if (buf.size() < BLOCK) buf.resize(BLOCK);
      tail = 0;
      if (!read_more()) {
        eof = true;
        break;
      }
      here = size_t(std::min<uint64_t>(n, tail));
      n -= here;
      head = here;
    }
    if (head == tail) head = tail = 0;
  }

  void start() {
    if (open_error) throw CaptureFileError(*open_error);
    // The magic decides at once: a device that yields endless bytes is never read further.
    if (fill(4) < 4) throw CaptureFileError(NOT_A_CAPTURE);
    const uint32_t le = load_le32(at());
    const uint32_t big = load_be32(at());
    if (le == PCAP_MAGIC || le == PCAP_MAGIC_NANO || big == PCAP_MAGIC || big == PCAP_MAGIC_NANO) {
      be = big == PCAP_MAGIC || big == PCAP_MAGIC_NANO;
      nano = (be ? big : le) == PCAP_MAGIC_NANO;
      format = Format::CLASSIC;
      if (fill(PCAP_FILE_HEADER) < PCAP_FILE_HEADER) {
        format = Format::DONE;
        return;
      }
      linktype = load32(at() + PCAP_LINKTYPE_AT, be) & 0xFFFF;
      consume(PCAP_FILE_HEADER);
    } else if (big == PCAPNG_SHB) {
      format = Format::PCAPNG;
      be = false;
    } else {
      throw CaptureFileError(NOT_A_CAPTURE);
    }
  }

  bool next_classic(PcapPacket& out) {
    while (fill(PCAP_RECORD_HEADER) >= PCAP_RECORD_HEADER) {
      const uint8_t* h = at();
      uint32_t sec = load32(h, be);
      uint32_t frac = load32(h + 4, be);
      uint32_t caplen = load32(h + 8, be);
      consume(PCAP_RECORD_HEADER);
      size_t want = std::min<size_t>(caplen, MAX_RECORD);
      size_t n = std::min(want, fill(want));  // fewer if the file ends early
      std::span<const uint8_t> frame(at(), n);
      consume(n);
      pending_skip = caplen - n;
      auto pkt = strip_link(linktype, frame);
      if (pkt.empty()) {
        skip(std::exchange(pending_skip, 0));
        continue;
      }
      out.ts = double(sec) + double(frac) / (nano ? 1e9 : 1e6);
      out.data = pkt;
      return true;
    }
    format = Format::DONE;
    return false;
  }

  // Reads if_tsresol among the options in [off, end) of an IDB body at `b`.
  TsUnit idb_unit(const uint8_t* b, size_t off, size_t end) const {
    TsUnit unit;
    while (end >= off && end - off >= 4) {
      uint16_t code = load16(b + off, be);
      uint16_t len = load16(b + off + 2, be);
      if (code == OPT_END) break;
      off += 4;
      if (len > end - off) break;
      if (code == OPT_IF_TSRESOL && len >= 1) unit = ts_unit(b[off]);
      size_t padded = (size_t(len) + 3) & ~size_t(3);
      if (padded > end - off) break;
      off += padded;
    }
    return unit;
  }

  bool next_pcapng(PcapPacket& out) {
    while (fill(PCAPNG_BLOCK_MIN) >= PCAPNG_BLOCK_MIN) {
      const uint8_t* b = at();
      uint32_t type = load32(b, be);
      if (type == PCAPNG_SHB) {
        be = load_le32(b + PCAPNG_BODY_AT) != PCAPNG_BYTE_ORDER;
        ifaces.clear();
      }
      uint32_t len = load32(b + 4, be);
      if (len < PCAPNG_BLOCK_MIN) break;
      if (type != PCAPNG_IDB && type != PCAPNG_EPB) {
        skip(len);
        continue;
      }
      // The part of the block to look at: all of it, or as much as the file still holds. A
      // block claiming more than the file holds is cut at the file's end, trailer included.
      size_t want = std::min<size_t>(len, MAX_RECORD + 32);
      size_t have = fill(want);
      b = at();
      size_t body_end;
      if (have < want) {
        body_end = have;
      } else if (want == len) {
        body_end = len - PCAPNG_TRAILER;
      } else {
        body_end = want;  // a giant block: what lies past MAX_RECORD is not read
      }
      size_t body_len = body_end - PCAPNG_BODY_AT;
      const uint8_t* body = b + PCAPNG_BODY_AT;
      if (type == PCAPNG_IDB) {
        if (body_len >= 2) {
          uint32_t lt = load16(body, be);
          TsUnit unit = body_len > 8 ? idb_unit(body, 8, body_len) : TsUnit{};
          ifaces.push_back({lt, unit});
        }
        skip(len);
        continue;
      }
      if (body_len < EPB_HEADER) {
        skip(len);
        continue;
      }
      uint32_t ifid = load32(body, be);
      uint64_t t = uint64_t(load32(body + 4, be)) << 32 | load32(body + 8, be);
      uint32_t caplen = load32(body + 12, be);
      size_t n = std::min<size_t>({caplen, body_len - EPB_HEADER, MAX_RECORD});
      const Iface* iface = ifid < ifaces.size() ? &ifaces[ifid] : nullptr;
      auto pkt = strip_link(iface ? iface->linktype : LINKTYPE_ETHERNET,
                            std::span<const uint8_t>(body + EPB_HEADER, n));
      if (pkt.empty()) {
        skip(len);
        continue;
      }
      // The packet stays in the buffer until the next call, which skips the rest of the block.
      size_t here = std::min<size_t>(len, tail - head);
      consume(here);
      pending_skip = len - here;
      out.ts = ts_seconds(t, iface ? iface->unit : TsUnit{});
      out.data = pkt;
      return true;
    }
    format = Format::DONE;
    return false;
  }

  bool next(PcapPacket& out) {
    try {
      if (format == Format::UNKNOWN) start();
      if (pending_skip) skip(std::exchange(pending_skip, 0));
      switch (format) {
        case Format::CLASSIC:
          return next_classic(out);
        case Format::PCAPNG:
          return next_pcapng(out);
        default:
          return false;
      }
    } catch (...) {
      format = Format::DONE;  // the error surfaces once, then the sequence is over
      throw;
    }
  }
};

PcapReader::PcapReader() : impl_(std::make_unique<Impl>()) {}

PcapReader::PcapReader(std::string path) : PcapReader() { impl_->open(std::move(path)); }

PcapReader PcapReader::from_bytes(std::vector<uint8_t> bytes) {
  PcapReader r;
  r.impl_->set_bytes(std::move(bytes));
  return r;
}

PcapReader::PcapReader(PcapReader&&) noexcept = default;
PcapReader& PcapReader::operator=(PcapReader&&) noexcept = default;
PcapReader::~PcapReader() = default;

bool PcapReader::next(PcapPacket& out) { return impl_ ? impl_->next(out) : false; }

PcapWriter::PcapWriter(const std::string& path) {
  f_ = std::fopen(path.c_str(), "wb");
  if (!f_) {
    throw CaptureFileError(
        fmt::format("Kayıt dosyası oluşturulamadı: {} ({})", path, os_error(errno)));
  }
  uint8_t h[PCAP_FILE_HEADER];
  store_le32(h, PCAP_MAGIC);
  store_le16(h + 4, PCAP_VERSION_MAJOR);
  store_le16(h + 6, PCAP_VERSION_MINOR);
  store_le32(h + 8, 0);
  store_le32(h + 12, 0);
  store_le32(h + 16, PCAP_SNAPLEN);
  store_le32(h + PCAP_LINKTYPE_AT, LINKTYPE_RAW);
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
  uint8_t h[PCAP_RECORD_HEADER];
  store_le32(h, sec);
  store_le32(h + 4, usec);
  store_le32(h + 8, uint32_t(packet.size()));
  store_le32(h + 12, uint32_t(packet.size()));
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
