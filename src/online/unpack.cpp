/*
 * Unpacks a gzip-compressed tar archive in one forward pass over the stream. unpack_tar_gz reads a
 * 512-byte header, checks its sum, settles the entry's name and link target (possibly from records
 * that came before it) and hands the entry to Extractor, which writes below one open root
 * descriptor. File contents come from the same stream, so an entry's bytes and padding must be
 * consumed exactly, or the next header is read from the wrong place. The first error ends the run,
 * and ok is set only on reaching a block of zeros. installer_program then looks through the
 * unpacked folder for the program to start.
 */
#include "online/unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <set>
#include <system_error>
#include <vector>

namespace vantrel {
namespace {

constexpr size_t BLOCK = 512;

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, and a
// moved-from Fd is set to -1 so that the same number is not closed twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      // Closes the descriptor held so far; parent_of relies on this to drop each folder as it
      // steps into the next.
      reset();
      fd = o.fd;
      o.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads errno, so it must run before another system call can change it.
std::string sys_error(const std::string& what) {
  return what + ": " + std::system_category().message(errno);
}

class GzReader {
 public:
  explicit GzReader(const std::filesystem::path& path) : gz_(gzopen(path.c_str(), "rb")) {}
  ~GzReader() {
    if (gz_) gzclose(gz_);
  }
  bool open() const { return gz_ != nullptr; }
  // Exactly n bytes, or false (end of data or a damaged stream).
  bool read(char* out, size_t n) {
    while (n > 0) {
      // gzread takes an unsigned length and returns an int, so a request is capped at 1 MiB and
      // the loop gathers the rest.
      const unsigned chunk = static_cast<unsigned>(std::min<size_t>(n, 1u << 20));
      const int got = gzread(gz_, out, chunk);
      // 0 is the end of the data and -1 an error; either way bytes are still missing here, so both
      // count as failure.
      if (got <= 0) return false;
      out += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  gzFile gz_;
};

// A numeric header field: octal digits (space or NUL padded), or GNU base-256 for large values.
std::optional<uint64_t> number(const char* field, size_t len) {
  const auto* u = reinterpret_cast<const unsigned char*>(field);
  // A set top bit in the first byte marks base-256: the bytes after it form one big-endian number,
  // so a tail of 01 00 gives 256.
  if (u[0] & 0x80) {
    if (u[0] != 0x80) return std::nullopt;  // negative base-256
    uint64_t v = 0;
    for (size_t i = 1; i < len; ++i) {
      // The shift by 8 would push out a non-zero top byte, so a value that needs more than 64 bits
      // is refused.
      if (v >> 56) return std::nullopt;
      v = (v << 8) | u[i];
    }
    return v;
  }
  size_t i = 0;
  while (i < len && field[i] == ' ') ++i;
  uint64_t v = 0;
  bool any = false;
  for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i) {
    // Stops before the multiplication by 8 can pass 64 bits.
    if (v >> 60) return std::nullopt;
    v = v * 8 + static_cast<uint64_t>(field[i] - '0');
    any = true;
  }
  // Only padding may follow the digits: "644" and a NUL gives 6*64 + 4*8 + 4 = 420, while "64x" is
  // refused.
  for (; i < len; ++i)
    if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
  // A blank field counts as 0, not as an error.
  if (!any) return 0;
  return v;
}

std::string field_text(const char* field, size_t len) {
  // A field filled to its full width has no closing NUL, so the search for one is bounded by len.
  return std::string(field, strnlen(field, len));
}

bool checksum_ok(const char* h) {
  auto stored = number(h + 148, 8);
  if (!stored) return false;
  // The sum is taken over unsigned bytes, with the checksum field itself counted as eight spaces.
  // A block holding only the name "a" sums to 97 + 8*32 = 353, stored as octal 541.
  uint64_t sum = 0;
  for (size_t i = 0; i < BLOCK; ++i) {
    sum +=
        (i >= 148 && i < 156) ? static_cast<unsigned char>(' ') : static_cast<unsigned char>(h[i]);
  }
  return sum == *stored;
}

// The name's components without "." ones; nothing for a name that must not be written.
std::optional<std::vector<std::string>> components(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are dropped, so "a//./b/" gives {a, b}. A ".." refuses the whole name, even where
  // it would stay inside, as in "a/../b".
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string::npos) slash = name.size();
    std::string part = name.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    parts.push_back(std::move(part));
  }
  // A name made only of dots and slashes, such as "./", leaves no component to create.
  if (parts.empty()) return std::nullopt;
  return parts;
}

// Gives one spelling per path, so that "./a//b" and "a/b" are the same key in regular_.
std::string joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s;
}

// pax records "<len> key=value\n"; only the path and the link target are used.
bool parse_pax(const std::string& data, std::optional<std::string>& path,
               std::optional<std::string>& link) {
  size_t pos = 0;
  while (pos < data.size()) {
    // The length counts the whole record, its own digits and the newline included: "12 path=a/b\n"
    // is 12 bytes, with key_start 3, eq 7 and a value of 12 - 7 - 2 = 3 bytes.
    size_t len = 0;
    auto [p, ec] = std::from_chars(data.data() + pos, data.data() + data.size(), len);
    if (ec != std::errc() || len == 0 || pos + len > data.size() || *p != ' ') return false;
    const std::string rec = data.substr(pos, len);
    if (rec.back() != '\n') return false;
    const size_t key_start = static_cast<size_t>(p - (data.data() + pos)) + 1;
    const size_t eq = rec.find('=', key_start);
    if (eq == std::string::npos) return false;
    const std::string key = rec.substr(key_start, eq - key_start);
    const std::string value = rec.substr(eq + 1, rec.size() - eq - 2);
    // A repeated key overwrites the earlier value; other keys are passed over.
    if (key == "path") path = value;
    if (key == "linkpath") link = value;
    pos += len;
  }
  return true;
}

// Creates entries relative to folder descriptors instead of full paths, so a link in the tree is
// not followed on the way. root_ is borrowed and must stay open as long as this object is used;
// regular_ holds the joined names of files and hard links made so far.
class Extractor {
 public:
  explicit Extractor(int root) : root_(root) {}

  // The folder that holds the last component, entered one component at a time without
  // following links and made where missing.
  std::optional<Fd> parent_of(const std::vector<std::string>& parts, std::string& error) {
    // A duplicate, because cur is closed as the walk moves on and root_ must stay open.
    Fd cur(::dup(root_));
    if (cur.fd < 0) {
      error = sys_error("dup");
      return std::nullopt;
    }
    // Stops before the last component: for {a, b, c} it enters a and b and returns b. A single
    // component returns the root itself.
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      // EEXIST is accepted whatever the name is; the openat below then fails if it is a link or a
      // file instead of a folder.
      if (::mkdirat(cur.fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
        error = sys_error(parts[i]);
        return std::nullopt;
      }
      Fd next(::openat(cur.fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (next.fd < 0) {
        error = sys_error(joined({parts.begin(), parts.begin() + long(i) + 1}));
        return std::nullopt;
      }
      cur = std::move(next);
    }
    return cur;
  }

  // Removes an earlier entry of the same name (a later entry replaces it, as tar does); never
  // a folder with content.
  void clear(int dir, const std::string& name) {
    struct stat st {};
    // A missing name is the usual case. The result of the removal is not checked, because if the
    // old entry stays, the caller's create fails with EEXIST.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    ::unlinkat(dir, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
  }

  // Consumes exactly size bytes of the stream on success and leaves the padding to the caller.
  // After a failure a part-written file stays in place.
  std::string file(const std::vector<std::string>& parts, uint64_t mode, GzReader& in,
                   uint64_t size) {
    std::string error;
    auto dir = parent_of(parts, error);
    if (!dir) return error;
    clear(dir->fd, parts.back());
    // Only the permission bits a program folder needs; never set-id or sticky.
    const mode_t perm = static_cast<mode_t>((mode & 0755) | 0600);
    Fd out(::openat(dir->fd, parts.back().c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perm));
    if (out.fd < 0) return sys_error(joined(parts));
    std::vector<char> buf(64 * 1024);
    uint64_t left = size;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      if (!in.read(buf.data(), n)) return "arsiv eksik ya da bozuk";
      for (size_t off = 0; off < n;) {
        const ssize_t w = ::write(out.fd, buf.data() + off, n - off);
        // EINTR means nothing was written, so the same bytes are tried again; a short write moves
        // off forward.
        if (w < 0) {
          if (errno == EINTR) continue;
          return sys_error(joined(parts));
        }
        off += static_cast<size_t>(w);
      }
      left -= n;
    }
    // The umask may have cut the mode given to openat, so it is set again: 0755 under umask 077
    // would otherwise end as 0700.
    if (::fchmod(out.fd, perm) != 0) return sys_error(joined(parts));
    regular_.insert(joined(parts));
    return {};
  }

  // Unlike the other kinds this does not clear first: an existing folder keeps its content, since
  // files inside it may come before its own entry, and only its mode is set anew. The 0700 bits
  // keep it writable for later entries, so 0555 becomes 0755.
  std::string folder(const std::vector<std::string>& parts, uint64_t mode) {
    std::string error;
    auto dir = parent_of(parts, error);
    if (!dir) return error;
    if (::mkdirat(dir->fd, parts.back().c_str(), 0755) != 0 && errno != EEXIST)
      return sys_error(joined(parts));
    Fd d(::openat(dir->fd, parts.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d.fd < 0) return sys_error(joined(parts));
    ::fchmod(d.fd, static_cast<mode_t>((mode & 0755) | 0700));
    return {};
  }

  // Only links that lead downwards from their own folder: no absolute target, no "..". A chain
  // of such links can never leave the folder, and nothing is ever written through one.
  std::string symlink(const std::vector<std::string>& parts, const std::string& target) {
    if (target.empty() || target[0] == '/' || !components(target))
      return "disari gosteren baglanti: " + joined(parts) + " -> " + target;
    std::string error;
    auto dir = parent_of(parts, error);
    if (!dir) return error;
    clear(dir->fd, parts.back());
    if (::symlinkat(target.c_str(), dir->fd, parts.back().c_str()) != 0)
      return sys_error(joined(parts));
    return {};
  }

  // A hard link only to a file this archive wrote before.
  std::string hardlink(const std::vector<std::string>& parts, const std::string& target) {
    // The target is an entry name counted from the root, not from the link's own folder, and is
    // compared in its joined form.
    auto tparts = components(target);
    if (!tparts || !regular_.count(joined(*tparts)))
      return "disari gosteren baglanti: " + joined(parts) + " -> " + target;
    std::string error;
    auto dir = parent_of(parts, error);
    if (!dir) return error;
    auto tdir = parent_of(*tparts, error);
    if (!tdir) return error;
    clear(dir->fd, parts.back());
    if (::linkat(tdir->fd, tparts->back().c_str(), dir->fd, parts.back().c_str(), 0) != 0)
      return sys_error(joined(parts));
    // The new name is a regular file too, so a later hard link may point at it.
    regular_.insert(joined(parts));
    return {};
  }

 private:
  int root_;
  std::set<std::string> regular_;
};

// The data is read and dropped to bring the stream to the next header.
bool skip(GzReader& in, uint64_t n) {
  std::array<char, 8192> buf{};
  while (n > 0) {
    const size_t k = static_cast<size_t>(std::min<uint64_t>(n, buf.size()));
    if (!in.read(buf.data(), k)) return false;
    n -= k;
  }
  return true;
}

// 700 bytes leave 188 in the last block, so 324 follow; for 1024 the outer remainder turns 512
// into 0.
uint64_t padding(uint64_t size) { return (BLOCK - size % BLOCK) % BLOCK; }

}  // namespace

Unpacked unpack_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                       const UnpackLimits& limits) {
  Unpacked out;
  GzReader in(archive);
  if (!in.open()) {
    out.error = sys_error(archive.string());
    return out;
  }
  Fd root(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.fd < 0) {
    out.error = sys_error(dest.string());
    return out;
  }
  Extractor ex(root.fd);
  // These carry over to the next ordinary entry. A pax value wins over a GNU long one, and that
  // over the header's own field.
  std::optional<std::string> long_name, long_link, pax_path, pax_link;
  uint64_t entries = 0;
  std::array<char, BLOCK> h{};

  while (true) {
    if (!in.read(h.data(), BLOCK)) {
      out.error = "arsiv eksik ya da bozuk";
      return out;
    }
    if (std::all_of(h.begin(), h.end(), [](char c) { return c == 0; })) {
      // The end: two zero blocks; the second may be missing in archives cut short by some tools.
      out.ok = true;
      return out;
    }
    if (!checksum_ok(h.data())) {
      out.error = "baslik saglama toplami tutmadi";
      return out;
    }
    // Describing records count as entries as well.
    if (++entries > limits.max_entries) {
      out.error = "arsivde cok fazla kayit";
      return out;
    }
    const char type = h[156];
    auto size = number(h.data() + 124, 12);
    if (!size) {
      out.error = "gecersiz kayit boyu";
      return out;
    }

    // Records that describe the next entry.
    if (type == 'L' || type == 'K' || type == 'x' || type == 'g') {
      // Checked before the buffer below is allocated, since the size comes from the archive.
      if (*size > limits.max_meta) {
        out.error = "cok uzun kayit bilgisi";
        return out;
      }
      std::string data(static_cast<size_t>(*size), '\0');
      if (!in.read(data.data(), data.size()) || !skip(in, padding(*size))) {
        out.error = "arsiv eksik ya da bozuk";
        return out;
      }
      if (type == 'L') long_name = field_text(data.data(), data.size());
      if (type == 'K') long_link = field_text(data.data(), data.size());
      if (type == 'x' && !parse_pax(data, pax_path, pax_link)) {
        out.error = "gecersiz pax kaydi";
        return out;
      }
      continue;
    }

    std::string name;
    if (pax_path) {
      name = *pax_path;
    } else if (long_name) {
      name = *long_name;
    } else {
      // ustar splits long names: prefix "a/b" and name "c" mean "a/b/c". Without the magic those
      // bytes are not read as a prefix.
      name = field_text(h.data(), 100);
      const bool ustar = std::memcmp(h.data() + 257, "ustar", 5) == 0;
      const std::string prefix = ustar ? field_text(h.data() + 345, 155) : std::string();
      if (!prefix.empty()) name = prefix + "/" + name;
    }
    std::string link = pax_link    ? *pax_link
                       : long_link ? *long_link
                                   : field_text(h.data() + 157, 100);
    // Cleared once name and link have been copied, or they would also rename the entry after this
    // one.
    long_name.reset();
    long_link.reset();
    pax_path.reset();
    pax_link.reset();

    auto parts = components(name);
    if (!parts) {
      out.error = "klasor disina cikan kayit: " + name;
      return out;
    }
    const uint64_t mode = number(h.data() + 100, 8).value_or(0644);
    std::string err;
    switch (type) {
      case '0':
      case '\0':
      case '7':
        // Checked before the file is created, so an entry that passes the total writes nothing.
        if (out.bytes + *size > limits.max_total) {
          out.error = "arsiv acildiginda cok buyuk";
          return out;
        }
        err = ex.file(*parts, mode, in, *size);
        if (err.empty() && !skip(in, padding(*size))) err = "arsiv eksik ya da bozuk";
        out.bytes += *size;
        ++out.files;
        break;
      case '5':
        err = ex.folder(*parts, mode);
        if (err.empty() && !skip(in, *size + padding(*size))) err = "arsiv eksik ya da bozuk";
        break;
      case '2':
        err = ex.symlink(*parts, link);
        break;
      case '1':
        err = ex.hardlink(*parts, link);
        break;
      case '3':
      case '4':
      case '6':
        err = "aygit ya da boru kaydi: " + name;
        break;
      default:
        err = std::string("bilinmeyen kayit turu '") + type + "': " + name;
        break;
    }
    if (!err.empty()) {
      out.error = err;
      return out;
    }
  }
}

std::optional<std::filesystem::path> installer_program(const std::filesystem::path& dir) {
  // lstat looks at the name itself, so a link to a program does not count.
  auto usable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR);
  };
  if (usable(dir / "install")) return dir / "install";
  std::error_code ec;
  std::vector<std::filesystem::path> top;
  for (auto it = std::filesystem::directory_iterator(dir, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    top.push_back(it->path());
  // Exactly one entry of any kind is required: a single stray file beside the folder already gives
  // nothing.
  if (ec || top.size() != 1) return std::nullopt;
  struct stat st {};
  if (::lstat(top[0].c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (usable(top[0] / "install")) return top[0] / "install";
  return std::nullopt;
}

}  // namespace vantrel
