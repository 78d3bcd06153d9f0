/*
 * Tests the capture reader and writer mostly on files built byte by byte, in both byte orders.
 * packet() makes an IP packet, which record() wraps for the classic format after classic_header(),
 * and epb() for pcapng after shb() and idb(). The result is read from memory, from disk or through
 * a pipe, and the packets are compared by content, size and time. The writer is checked by reading
 * its output back. Reader errors appear at the first or a later next() call, not on opening.
 */
#include "capture/pcap.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "bytes.hpp"

using namespace vantrel;
using namespace vantrel::test;

namespace {

// Owns its bytes, because read_all() passes the same PcapPacket to each next() call.
struct Got {
  double ts;
  Bytes data;
};

// Takes the reader over and drains it. An error from next() passes through to the caller, and the
// packets collected until then are lost.
std::vector<Got> read_all(PcapReader r) {
  std::vector<Got> out;
  PcapPacket p;
  while (r.next(p)) out.push_back({p.ts, Bytes(p.data.begin(), p.data.end())});
  return out;
}
std::vector<Got> read_bytes(Bytes b) { return read_all(PcapReader::from_bytes(std::move(b))); }

std::vector<size_t> sizes(const std::vector<Got>& got) {
  std::vector<size_t> out;
  for (const auto& g : got) out.push_back(g.data.size());
  return out;
}

// The result is 40 + payload_len bytes. The sequence number is in the header and its low byte
// fills the payload, so packets with different numbers never compare equal.
Bytes packet(uint32_t seq, size_t payload_len) {
  Tcp t;
  t.seq = seq;
  return ip_tcp(t, Bytes(payload_len, uint8_t(seq)));
}

// Network byte order whatever the order of the file around it: 12 filler bytes for the addresses,
// then the type, 14 in all.
Bytes ethernet(uint16_t type, const Bytes& pkt) {
  Out o;
  o.be = true;
  o.raw(Bytes(12, 0xEE)).u16(type).raw(pkt);
  return o.b;
}

// Writes the 24-byte file header, where the magic tells both the byte order and the time unit.
// Returns the Out itself, so records appended to it keep the same byte order.
Out classic_header(bool be, bool nano, uint32_t linktype) {
  Out o;
  o.be = be;
  o.u32(nano ? 0xA1B23C4D : 0xA1B2C3D4).u16(2).u16(4).u32(0).u32(0).u32(65535).u32(linktype);
  return o;
}

// caplen replaces just the stored captured length, while the second length stays the frame's real
// size. A 25-byte frame with caplen 40 thus promises 15 bytes that do not follow.
void record(Out& o, uint32_t sec, uint32_t frac, const Bytes& frame,
            std::optional<uint32_t> caplen = {}) {
  o.u32(sec).u32(frac).u32(caplen.value_or(uint32_t(frame.size()))).u32(uint32_t(frame.size()));
  o.raw(frame);
}

// Pads the whole buffer, not the last piece, so the piece must have started at a multiple of four.
void pad4(Out& o) {
  while (o.b.size() % 4) o.u8(0);
}

// A pcapng block in the byte order of `o`; `len` overrides the stored length.
void block(Out& o, uint32_t type, const Bytes& body, std::optional<uint32_t> len = {}) {
  // Rounds up to a multiple of four: 5 becomes (5 + 3) & ~3 = 8. The stored length adds 12 for the
  // type and the length at both ends, so a 5-byte body gives 20.
  size_t padded = (body.size() + 3) & ~size_t(3);
  uint32_t n = len.value_or(uint32_t(12 + padded));
  o.u32(type).u32(n).raw(body);
  pad4(o);
  o.u32(n);
}

// Opens a section. The block type reads the same in both byte orders, so a reader can recognise it
// first and then learn the order from the mark that starts the body.
void shb(Out& o) {
  Out b;
  b.be = o.be;
  b.u32(0x1A2B3C4D).u16(1).u16(0).u32(0xFFFFFFFF).u32(0xFFFFFFFF);
  block(o, 0x0A0D0D0A, b.b);
}

// The stored length is that of the value without its padding, so a reader must round it up to find
// the next option.
Bytes option(bool be, uint16_t code, const Bytes& value) {
  Out b;
  b.be = be;
  b.u16(code).u16(uint16_t(value.size())).raw(value);
  pad4(b);
  return b.b;
}

// Interfaces have no stored number: the first idb in a section is interface 0, the next one 1, and
// epb() refers to them that way.
void idb(Out& o, uint16_t linktype, const Bytes& options = {}) {
  Out b;
  b.be = o.be;
  b.u16(linktype).u16(0).u32(262144).raw(options);
  block(o, 1, b.b);
}

// The 64-bit tick count is stored as two 32-bit halves, the high one first in either byte order.
// Its unit comes from the interface's idb.
void epb(Out& o, uint32_t ifid, uint64_t t, const Bytes& frame) {
  Out b;
  b.be = o.be;
  b.u32(ifid).u32(uint32_t(t >> 32)).u32(uint32_t(t)).u32(uint32_t(frame.size()));
  b.u32(uint32_t(frame.size())).raw(frame);
  block(o, 6, b.b);
}

// In one folder per test process, removed when the process ends.
std::filesystem::path temp_path(const std::string& name) {
  static const struct Dir {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vantrel_capture_" + std::to_string(::getpid()));
    Dir() { std::filesystem::create_directories(path); }
    ~Dir() {
      // The error code overload keeps a failed removal from throwing out of a destructor.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } dir;
  return dir.path / name;
}

// The same bytes read from a file on disk, and from a pipe that a writer fills and closes.
std::vector<Got> read_stored(const Bytes& b) {
  auto path = temp_path("stored.pcap");
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the reader opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  auto got = read_all(read_pcap(path.string()));
  std::filesystem::remove(path);
  return got;
}

#ifndef _WIN32
std::vector<Got> read_piped(const Bytes& b) {
  auto path = temp_path("piped.fifo");
  // mkfifo fails when the name already exists.
  std::filesystem::remove(path);
  if (::mkfifo(path.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
  // Opening a pipe blocks until the other end is opened too, so writing needs a thread of its own.
  std::thread writer([&] {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  });
  auto got = read_all(read_pcap(path.string()));
  // The thread uses path and b by reference, so it must end before they go away.
  writer.join();
  std::filesystem::remove(path);
  return got;
}
#endif

}  // namespace

TEST(PcapClassic, ReadsAllFourMagics) {
  const Bytes a = packet(1, 5), b = packet(2, 0);
  for (bool be : {false, true}) {
    for (bool nano : {false, true}) {
      SCOPED_TRACE(testing::Message() << "be=" << be << " nano=" << nano);
      Out o = classic_header(be, nano, LINKTYPE_RAW);
      // The same quarter second in either unit: 250000000 ns or 250000 us. The next record's
      // fraction of 1 then shows whether the unit was really told apart.
      record(o, 1700000000, nano ? 250000000 : 250000, a);
      record(o, 5, 1, b);
      auto got = read_bytes(o.b);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_DOUBLE_EQ(got[0].ts, 1700000000.25);
      EXPECT_DOUBLE_EQ(got[1].ts, nano ? 5.000000001 : 5.000001);
      EXPECT_EQ(got[0].data, a);
      EXPECT_EQ(got[1].data, b);
    }
  }
}

TEST(PcapLink, StripsEachListedHeader) {
  const Bytes ip = packet(9, 3);
  Out vlan;
  vlan.be = true;
  // The tag puts four bytes before the real type, so the IP packet starts at 12 + 2 + 2 + 2 = 18
  // instead of 14.
  vlan.raw(Bytes(12, 0)).u16(0x8100).u16(0x0005).u16(0x0800).raw(ip);
  Out vlan_arp;
  vlan_arp.be = true;
  vlan_arp.raw(Bytes(12, 0)).u16(0x8100).u16(0x0005).u16(0x0806).raw(ip);
  const Bytes loop = cat({{2, 0, 0, 0}, ip});
  struct Case {
    const char* name;
    uint32_t linktype;
    Bytes frame;
    Bytes want;
  } cases[] = {
      {"ethernet", 1, ethernet(0x0800, ip), ip},
      {"ethernet arp", 1, ethernet(0x0806, ip), {}},
      {"ethernet short", 1, Bytes(13, 0), {}},
      {"ethernet header only", 1, ethernet(0x0800, {}), {}},
      {"vlan", 1, vlan.b, ip},
      {"vlan arp", 1, vlan_arp.b, {}},
      {"vlan tag cut short", 1, ethernet(0x8100, {0, 5, 8}), {}},
      {"raw 101", 101, ip, ip},
      {"raw 228", 228, ip, ip},
      {"raw 12", 12, ip, ip},
      {"raw 14", 14, ip, ip},
      {"bsd loopback", 0, loop, ip},
      {"bsd loopback header only", 0, Bytes(4, 2), {}},
      {"linux cooked 113", 113, cat({Bytes(16, 0), ip}), {}},
      {"unlisted 276", 276, ip, {}},
  };
  for (const auto& c : cases) {
    // An empty result means the frame is refused: too short, not IPv4, or of a link type that is
    // not listed, even when a valid IP packet follows the header.
    auto got = strip_link(c.linktype, c.frame);
    EXPECT_EQ(Bytes(got.begin(), got.end()), c.want) << c.name;
  }
}

TEST(PcapClassic, LinkTypeIsTheLowSixteenBits) {
  const Bytes ip = packet(3, 4);
  // The low half is 0x0065 = 101, raw IP. Taken whole, the number would match no listed type.
  Out raw = classic_header(false, false, 0x0400'0065);  // upper bits: FCS length, ignored
  record(raw, 1, 0, ip);
  EXPECT_EQ(sizes(read_bytes(raw.b)), std::vector<size_t>{ip.size()});

  Out cooked = classic_header(false, false, 113);
  record(cooked, 1, 0, cat({Bytes(16, 0), ip}));
  // Plain IP here, yet dropped as well: the link type of the file decides, not what the bytes look
  // like.
  record(cooked, 2, 0, ip);
  EXPECT_TRUE(read_bytes(cooked.b).empty());
}

TEST(PcapNg, TwoSectionsOfDifferentByteOrder) {
  const Bytes a = packet(1, 1), b = packet(2, 2), c = packet(3, 3), d = packet(4, 4);
  Out o;
  shb(o);
  idb(o, LINKTYPE_RAW);
  epb(o, 0, 1700000000'000001ull, a);
  epb(o, 7, 1700000000'000002ull, ethernet(0x0800, b));  // undescribed interface: Ethernet
  size_t second = o.b.size();
  // Changes the order of the numbers written from here on; frames go in through raw() and stay as
  // they are.
  o.be = true;
  shb(o);
  // The new section forgets the first one's interfaces: interface 0 is undescribed here.
  epb(o, 0, 1700000000'000003ull, ethernet(0x0800, c));
  block(o, 5, Bytes(16, 0xAB));  // interface statistics: skipped
  // The first idb of this section, so it becomes interface 0 although a packet for 0 has already
  // passed.
  idb(o, LINKTYPE_IPV4);
  epb(o, 0, 1700000000'000004ull, d);
  // Offset 8 is the byte-order mark, after the block's type and length.
  ASSERT_EQ(o.b[second + 8], 0x1A);  // the second section really is big-endian

  auto got = read_bytes(o.b);
  ASSERT_EQ(got.size(), 4u);
  const Bytes* want[] = {&a, &b, &c, &d};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i].data, *want[i]) << i;
    // A double near 1.7e9 moves in steps of 2^-22, about 2.4e-7. The tolerance is below one step,
    // so the very same double is required.
    EXPECT_NEAR(got[i].ts, 1700000000.0 + double(i + 1) * 1e-6, 1e-7) << i;
  }
}

TEST(PcapNg, HonoursEachInterfaceTimeResolution) {
  // Option 9 holds one byte. With the top bit clear a tick is 10^-v seconds, so 3 means
  // milliseconds; with it set a tick is 2^-(low bits), so 0x80 | 20 makes 2^19 ticks half a
  // second.
  auto tsresol = [](bool be, uint8_t v) { return option(be, 9, {v}); };
  struct Case {
    const char* name;
    std::function<Bytes(bool be)> options;
    uint64_t ticks;
    double want;
  } cases[] = {
      {"no option: microseconds", [](bool) { return Bytes{}; }, 1700000000'123456ull,
       1700000000.123456},
      {"nanoseconds", [&](bool be) { return tsresol(be, 9); }, 1700000000'123456789ull,
       1700000000.123456789},
      {"milliseconds", [&](bool be) { return tsresol(be, 3); }, 1700000000'123ull, 1700000000.123},
      {"whole seconds", [&](bool be) { return tsresol(be, 0); }, 1700000000ull, 1700000000.0},
      {"binary 2^-20", [&](bool be) { return tsresol(be, 0x80 | 20); },
       (1700000000ull << 20) + (1u << 19), 1700000000.5},
      {"after a padded name",
       [&](bool be) {
         // The name's 5 bytes are padded to 8. A reader that skipped only 5 would look for the
         // resolution in the wrong place.
         return cat({option(be, 2, {'e', 't', 'h', '0', '1'}), tsresol(be, 9)});
       },
       1700000000'000000500ull, 1700000000.0000005},
      {"after the end of options",
       [&](bool be) {
         // Code 0 ends the list, so the nanosecond option behind it must not take effect.
         return cat({option(be, 0, {}), tsresol(be, 9)});
       },
       1700000000'123456ull, 1700000000.123456},
      {"option running past the block",
       [](bool be) {
         Out o;
         o.be = be;
         // Claims 200 value bytes where one is present, so the option is passed over and the
         // default unit stays.
         o.u16(9).u16(200).u8(9);
         return o.b;
       },
       1700000000'123456ull, 1700000000.123456},
  };
  const Bytes ip = packet(5, 5);
  for (bool be : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << " be=" << be);
      Out o;
      o.be = be;
      shb(o);
      idb(o, LINKTYPE_RAW, c.options(be));
      idb(o, LINKTYPE_RAW);  // a second interface keeps microseconds
      epb(o, 0, c.ticks, ip);
      epb(o, 1, 1700000000'250000ull, ip);
      auto got = read_bytes(o.b);
      ASSERT_EQ(got.size(), 2u);
      EXPECT_NEAR(got[0].ts, c.want, 1e-6);
      EXPECT_NEAR(got[1].ts, 1700000000.25, 1e-6);
      EXPECT_EQ(got[0].data, ip);
    }
  }
}

TEST(PcapNg, ReadsADumpcapRecordingAtItsTrueTime) {
  // Recorded on loopback by dumpcap (nanosecond interface resolution); times from tshark.
  const double want[] = {1797797364.875878277, 1797797364.875898197, 1797797364.875910645,
                         1797797364.875991756, 1797797364.875999076, 1797797365.076197180,
                         1797797365.117076397, 1797797365.276483364, 1797797365.276500820,
                         1797797372.262384768};
  const size_t frame_len[] = {74, 74, 66, 77, 66, 66, 66, 66, 66, 74};
  auto got = read_all(read_pcap(std::string(VANTREL_FIXTURES) + "/dumpcap_lo.pcapng"));
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].ts, want[i], 1e-6) << i;
    // The listed lengths are those of whole Ethernet frames. The reader has cut the 14-byte
    // header, so a frame of 74 gives 60.
    EXPECT_EQ(got[i].data.size(), frame_len[i] - 14) << i;
    EXPECT_EQ(got[i].data[0], 0x45) << i;
  }
}

TEST(PcapErrors, NeitherFormatIsNotACapture) {
  // Nothing at all, a valid magic cut to three bytes, plain text, and a magic that is wrong in its
  // last byte.
  for (const Bytes& b : {Bytes{}, Bytes{0xD4, 0xC3, 0xB2}, Bytes{'G', 'E', 'T', ' ', '/'},
                         Bytes{0xA1, 0xB2, 0xC3, 0xD5, 0, 0, 0, 0}}) {
    auto r = PcapReader::from_bytes(b);
    PcapPacket p;
    try {
      r.next(p);
      ADD_FAILURE() << "no error for " << b.size() << " bytes";
    } catch (const CaptureFileError& e) {
      EXPECT_STREQ(e.what(), NOT_A_CAPTURE);
      EXPECT_STREQ(e.what(), "Tanınmayan kayıt dosyası (pcap/pcapng değil)");
    }
    EXPECT_FALSE(r.next(p));  // the error surfaces once, then the sequence is over
  }
  for (const char* text : {"this is not a capture file", ""}) {
    auto path = temp_path("junk.pcap");
    std::ofstream(path) << text;
    PcapPacket p;
    auto r = read_pcap(path.string());
    EXPECT_THROW(
        {
          try {
            r.next(p);
          } catch (const CaptureFileError& e) {
            EXPECT_STREQ(e.what(), NOT_A_CAPTURE);
            // Thrown on so that EXPECT_THROW sees the type after the text was checked here.
            throw;
          }
        },
        CaptureFileError)
        << '"' << text << '"';
  }
}

// Named pipes: Linux has them as files; the Windows build reads files and its own pipes.
#ifndef _WIN32
// A pipe whose writer sends `bytes` and then holds it open until `finish` (or for a minute), so
// a reader that waits for the end of the stream is caught.
class HeldPipe {
 public:
  explicit HeldPipe(Bytes bytes) : path_(temp_path("capture.fifo")) {
    std::filesystem::remove(path_);
    if (::mkfifo(path_.c_str(), 0600) != 0) ADD_FAILURE() << "mkfifo";
    // Opening the pipe blocks until a reader comes, so it happens on the thread and the
    // constructor returns at once. The bytes move into the lambda because the parameter ends with
    // the constructor.
    writer_ = std::thread([this, bytes = std::move(bytes)] {
      std::ofstream out(path_, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
      // Without this the last bytes could stay in the stream's buffer while the pipe is held open,
      // and the reader would wait for them.
      out.flush();
      gave_up_ =
          released_.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::timeout;
    });
  }
  ~HeldPipe() {
    finish();
    std::filesystem::remove(path_);
  }
  std::string path() const { return path_.string(); }
  // Closes the pipe; true when the writer had given up holding it: the reader waited for the end.
  bool finish() {
    // A test calls finish() and the destructor calls it again. The second call must skip
    // set_value(), which throws when the promise is already set. gave_up_ is read after the join,
    // so it needs no lock.
    if (writer_.joinable()) {
      released_.set_value();
      writer_.join();
    }
    return gave_up_;
  }

 private:
  std::filesystem::path path_;
  std::promise<void> released_;
  bool gave_up_ = false;
  std::thread writer_;
};

TEST(PcapFile, StreamsAreReadAsTheyArrive) {
  Out o = classic_header(false, false, LINKTYPE_RAW);
  // 300 records of 16 + 1040 bytes make about 317 kB, more than a Linux pipe holds by default, so
  // the writer is still sending while the reader runs.
  for (uint32_t i = 0; i < 300; ++i) record(o, i, 0, packet(i, 1000));
  {
    HeldPipe pipe(o.b);
    auto r = read_pcap(pipe.path());
    PcapPacket p;
    for (uint32_t i = 0; i < 300; ++i) {
      ASSERT_TRUE(r.next(p)) << i;
      EXPECT_EQ(Bytes(p.data.begin(), p.data.end()), packet(i, 1000));
    }
    ASSERT_FALSE(pipe.finish()) << "each packet must come as soon as its bytes are there";
    EXPECT_FALSE(r.next(p));
  }
  {
    // Ten bytes, fewer than a full file header: a reader that first waits for 24 would hang until
    // the writer lets go.
    HeldPipe pipe(Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P'});
    auto r = read_pcap(pipe.path());
    PcapPacket p;
    EXPECT_THROW(r.next(p), CaptureFileError);
    ASSERT_FALSE(pipe.finish()) << "the magic alone must decide";
  }
  // Endless bytes: rejected by their first four (only reached when the pipes above were not
  // slurped, so an old reader cannot exhaust the memory here).
  if (std::filesystem::exists("/dev/zero")) {
    auto r = read_pcap("/dev/zero");
    PcapPacket p;
    try {
      r.next(p);
      ADD_FAILURE() << "/dev/zero read as a capture";
    } catch (const CaptureFileError& e) {
      EXPECT_STREQ(e.what(), NOT_A_CAPTURE);
    }
  }
}

#endif

TEST(PcapFile, FileShortenedWhileReadEndsWithTheReadError) {
  // Far more than one read block, so the reader is still inside the file when it shrinks.
  Out o = classic_header(false, false, LINKTYPE_RAW);
  // One record is 16 + 1440 = 1456 bytes, so 24 MiB take over 17,000 of them.
  uint32_t records = 0;
  while (o.b.size() < (24u << 20)) record(o, records, 0, packet(records, 1400)), ++records;
  auto path = temp_path("shrinking.pcap");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(o.b.data()), std::streamsize(o.b.size()));
  // Cut to nothing, and to the middle of the file at 12 MiB.
  for (uintmax_t cut : {uintmax_t(0), uintmax_t(12) << 20}) {
    SCOPED_TRACE(cut);
    auto r = read_pcap(path.string());
    PcapPacket p;
    // Reading one packet first makes sure the file is open and recognised before it shrinks.
    ASSERT_TRUE(r.next(p));
    std::filesystem::resize_file(path, cut);
    uint32_t got = 1;
    try {
      while (r.next(p)) ++got;
      ADD_FAILURE() << "the shortened file read to its end without an error";
    } catch (const CaptureFileError& e) {
      // rfind with position 0 tests for a prefix, so the message may go on with the system's
      // reason.
      EXPECT_EQ(std::string(e.what()).rfind("Kayıt dosyası okunamadı: " + path.string(), 0), 0u)
          << e.what();
    }
    EXPECT_LT(got, records);
    EXPECT_FALSE(r.next(p));
    // Restores the full file for the next cut.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(o.b.data()), std::streamsize(o.b.size()));
  }
  std::filesystem::remove(path);
}

TEST(PcapErrors, UnreadableFileFailsAtFirstPacket) {
  // A file that does not exist, and the test folder itself, which cannot be read as a file.
  for (std::string path : {temp_path("missing.pcap").string(), temp_path("").string()}) {
    SCOPED_TRACE(path);
    PcapReader r(path);  // opening never throws
    PcapPacket p;
    try {
      r.next(p);
      ADD_FAILURE() << "no error";
    } catch (const CaptureFileError& e) {
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      // A file that could not be read must not be reported as one with the wrong format.
      EXPECT_STRNE(e.what(), NOT_A_CAPTURE);
    }
  }
}

TEST(PcapTruncation, DamagedFilesYieldWhatIsThere) {
  const Bytes ip = packet(1, 0);  // 40 bytes
  auto classic_with = [&](auto&& add) {
    Out o = classic_header(false, false, LINKTYPE_RAW);
    add(o);
    return o.b;
  };
  auto ng_with = [&](auto&& add) {
    Out o;
    shb(o);
    idb(o, LINKTYPE_RAW);
    add(o);
    return o.b;
  };
  // want lists the packet sizes that still come out. Damage costs the packets that can no longer
  // be found, but is not an error once the format is recognised.
  struct Case {
    const char* name;
    Bytes file;
    std::vector<size_t> want;
  } cases[] = {
      {"classic last record cut",
       classic_with([&](Out& o) {
         record(o, 1, 0, ip);
         record(o, 2, 0, Bytes(ip.begin(), ip.begin() + 25), 40);
       }),
       {40, 25}},
      {"classic absurd length",
       classic_with([&](Out& o) {
         record(o, 1, 0, ip);
         // The length is far beyond the data, so the reader returns the 40 bytes that are there.
         record(o, 2, 0, ip, 0xFFFFFFFF);
       }),
       {40, 40}},
      {"classic partial record header",
       classic_with([&](Out& o) {
         record(o, 1, 0, ip);
         // One byte short of a 16-byte record header.
         o.raw(Bytes(15, 1));
       }),
       {40}},
      {"classic empty records",
       classic_with([&](Out& o) {
         // Records without data are skipped and do not come out as empty packets.
         for (int i = 0; i < 3; ++i) record(o, 1, 0, {});
         record(o, 1, 0, ip);
       }),
       {40}},
      {"classic header cut", classic_with([](Out& o) { o.b.resize(20); }), {}},
      {"pcapng zero-length block ends reading",
       ng_with([&](Out& o) {
         epb(o, 0, 1, ip);
         // A length of zero would never move the reader forward, so reading stops and the packet
         // behind it is given up.
         o.u32(6).u32(0).raw(Bytes(32, 0));
         epb(o, 0, 2, ip);
       }),
       {40}},
      {"pcapng block length 11 ends reading",
       ng_with([&](Out& o) {
         epb(o, 0, 1, ip);
         // 11 is below the 12 bytes that type and two lengths take, so the next block cannot be
         // located.
         o.u32(6).u32(11).raw(Bytes(32, 0));
         epb(o, 0, 2, ip);
       }),
       {40}},
      {"pcapng block longer than the file",
       ng_with([&](Out& o) {
         Out b;
         b.u32(0).u32(0).u32(1).u32(40).u32(40).raw(ip);
         block(o, 6, b.b, 0xFFFFFFF0);
       }),
       {40}},
      {"pcapng captured length beyond its block",
       ng_with([&](Out& o) {
         Out b;
         // 5000 bytes are claimed inside a block that holds 40. The packet is cut to its block,
         // and since the block's own length is right, the next one is still found.
         b.u32(0).u32(0).u32(1).u32(5000).u32(5000).raw(ip);
         block(o, 6, b.b);
         epb(o, 0, 2, ip);
       }),
       {40, 40}},
      {"pcapng packet block too short",
       ng_with([&](Out& o) {
         // 16 bytes cannot hold the 20 bytes of fixed fields. The block is skipped by its length
         // and reading goes on.
         block(o, 6, Bytes(16, 0));
         epb(o, 0, 2, ip);
       }),
       {40}},
      {"pcapng trailing bytes",
       ng_with([&](Out& o) {
         epb(o, 0, 2, ip);
         o.raw(Bytes(11, 0xFF));
       }),
       {40}},
  };
  for (const auto& c : cases) {
    // Memory, file and pipe must give the same answer, so a damaged end is treated alike wherever
    // the bytes come from.
    EXPECT_EQ(sizes(read_bytes(c.file)), c.want) << c.name;
    EXPECT_EQ(sizes(read_stored(c.file)), c.want) << c.name << " (file)";
#ifndef _WIN32
    EXPECT_EQ(sizes(read_piped(c.file)), c.want) << c.name << " (pipe)";
#endif
  }
}

TEST(PcapTruncation, EveryPrefixReadsSafely) {
  Out classic = classic_header(true, true, LINKTYPE_ETHERNET);
  Out ng;
  shb(ng);
  idb(ng, LINKTYPE_RAW, option(false, 9, {9}));
  for (uint32_t i = 0; i < 4; ++i) {
    record(classic, i, i, ethernet(0x0800, packet(i, i * 7)));
    epb(ng, 0, i, packet(i, i * 7));
  }
  for (const Bytes* file : {&classic.b, &ng.b}) {
    size_t full = read_bytes(*file).size();
    ASSERT_EQ(full, 4u);
    // Cuts the file at each possible length, the full one included, so each field is at some point
    // the one cut short.
    for (size_t n = 0; n <= file->size(); ++n) {
      Bytes prefix(file->begin(), file->begin() + ptrdiff_t(n));
      // Fewer than four bytes cannot hold the magic, which is an error. From four on, a cut merely
      // means fewer packets or a shorter last one.
      if (n < 4) {
        EXPECT_THROW(read_bytes(prefix), CaptureFileError);
      } else {
        auto got = sizes(read_bytes(prefix));
        EXPECT_LE(got.size(), full) << n;
        EXPECT_EQ(sizes(read_stored(prefix)), got) << n;
      }
    }
  }
}

TEST(PcapWriter, RoundTripTruncatesToMicroseconds) {
  auto path = temp_path("round.pcap").string();
  struct Rec {
    double ts;
    // The values the file must hold. Fractions are cut, not rounded: .1234567 gives 123456, and
    // .9999996 gives 999999, where rounding would carry into the next second.
    uint32_t sec, usec;
    Bytes pkt;
  } recs[] = {
      {1700000000.1234567, 1700000000, 123456, packet(1, 10)},
      {1.5, 1, 500000, packet(2, 0)},
      {1700000001.9999996, 1700000001, 999999, packet(3, 1400)},
      {0.0, 0, 0, packet(4, 1)},
  };
  {
    PcapWriter w(path);
    for (const auto& r : recs) w.write(r.pkt, r.ts);
    w.close();
    w.write(packet(5, 5), 9.0);  // after close: ignored
  }
  std::ifstream in(path, std::ios::binary);
  Bytes file((std::istreambuf_iterator<char>(in)), {});
  const Bytes header = {0xD4, 0xC3, 0xB2, 0xA1, 2,    0,    4, 0, 0,   0, 0, 0,
                        0,    0,    0,    0,    0xFF, 0xFF, 0, 0, 101, 0, 0, 0};
  ASSERT_GE(file.size(), 40u);
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 24), header);
  // The first record header: seconds, microseconds, both lengths, little-endian.
  const Bytes rec0 = {0x00, 0xF1, 0x53, 0x65, 0x40, 0xE2, 0x01, 0x00, 50, 0, 0, 0, 50, 0, 0, 0};
  EXPECT_EQ(Bytes(file.begin() + 24, file.begin() + 40), rec0);

  auto got = read_all(read_pcap(path));
  ASSERT_EQ(got.size(), std::size(recs));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].ts, double(recs[i].sec) + double(recs[i].usec) / 1e6) << i;
    EXPECT_EQ(got[i].data, recs[i].pkt) << i;
  }
}

TEST(PcapWriter, ConcurrentWritersKeepRecordsWhole) {
  auto path = temp_path("threads.pcap").string();
  constexpr int THREADS = 4, EACH = 500;
  {
    PcapWriter w(path);
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; ++t) {
      ts.emplace_back([&w, t] {
        Tcp h;
        h.sport = uint16_t(1000 + t);
        // Each thread has its own port, length and fill byte, so bytes mixed between two records
        // would show. Thread 3 writes 100 + 111 = 211 payload bytes.
        Bytes pkt = ip_tcp(h, Bytes(100 + 37 * t, uint8_t(t)));
        for (int i = 0; i < EACH; ++i) w.write(pkt, 1000.0 + t);
      });
    }
    for (auto& t : ts) t.join();
  }  // the destructor closes and flushes
  auto got = read_all(read_pcap(path));
  ASSERT_EQ(got.size(), size_t(THREADS * EACH));
  int per[THREADS] = {};
  for (const auto& g : got) {
    // The timestamp 1000 + t leads back to the thread. The range is asserted before t is used as
    // an index.
    int t = int(g.ts) - 1000;
    ASSERT_TRUE(t >= 0 && t < THREADS);
    ASSERT_EQ(g.data.size(), size_t(40 + 100 + 37 * t));
    EXPECT_EQ(g.data.back(), uint8_t(t));
    ++per[t];
  }
  // The order between threads is free, but no thread may have lost or doubled a record.
  for (int n : per) EXPECT_EQ(n, EACH);
}

// The writer reports the failure in its constructor, unlike the reader, which waits for the first
// next().
TEST(PcapWriter, UncreatableFileThrows) {
  EXPECT_THROW(PcapWriter("/nonexistent-dir/x.pcap"), CaptureFileError);
}
