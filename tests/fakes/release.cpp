/*
 * Builds release archives, keys and manifests in memory. tar_gz lays out each entry as a 512-byte
 * header plus padded data and compresses the result in one go; release_archive feeds it the
 * installer and a folder tree. signed_manifest hashes the finished archive and signs a line of
 * text made from that hash, so the archive must be final before the manifest is made. Failures in
 * compression, key handling and signing are thrown as std::runtime_error.
 */
#include "fakes/release.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantrel::fakes {
namespace {

// Writes len - 1 digits with leading zeros and leaves the last byte alone, which the zero-filled
// header keeps as the terminator: mode 0644 in 8 bytes becomes "0000644" and a NUL. The value must
// fit in those digits.
void octal(char* field, size_t len, uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(len - 1),
                static_cast<unsigned long long>(v));
  std::memcpy(field, buf, len - 1);
}

std::string header(const std::string& name, char type, uint32_t mode, uint64_t size,
                   const std::string& link) {
  std::string h(512, '\0');
  // A longer name is cut to the field's 100 bytes; tar_gz puts the full name in a record ahead of
  // this header.
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  octal(h.data() + 100, 8, mode);
  octal(h.data() + 108, 8, 0);
  octal(h.data() + 116, 8, 0);
  octal(h.data() + 124, 12, size);
  // A constant modification time gives the same entries the same headers on every run.
  octal(h.data() + 136, 12, 1700000000);
  // The checksum is defined over the header with its own field read as eight spaces, so they must
  // be in place before the sum is taken.
  std::memset(h.data() + 148, ' ', 8);
  h[156] = type;
  std::memcpy(h.data() + 157, link.data(), std::min<size_t>(link.size(), 100));
  // The literal is in two pieces because "\000" would be read as a single octal escape and lose
  // the two version digits.
  std::memcpy(h.data() + 257,
              "ustar\0"
              "00",
              8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // Six digits always suffice: 512 bytes of 255 add up to 130560, which is 377000 in octal.
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  return h;
}

// The outer modulo keeps an aligned length unchanged: 700 bytes gain 324 to reach 1024, while 1024
// gains none.
void pad(std::string& out) { out.append((512 - out.size() % 512) % 512, '\0'); }

std::string gzip(const std::string& raw) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format.
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out(deflateBound(&z, raw.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // One call is enough because the buffer is at least deflateBound long. The result is checked
  // only after deflateEnd, so the stream is released before a throw.
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

}  // namespace

std::string tar_gz(const std::vector<TarEntry>& entries) {
  std::string raw;
  for (const TarEntry& e : entries) {
    if (e.name.size() > 100) {
      // The record's data is the name plus its NUL, hence the + 1: a 150-byte name is stated as
      // 151 bytes and padded to one block. It must come directly before the entry it names.
      raw += header("././@LongLink", 'L', 0644, e.name.size() + 1, "");
      raw += e.name;
      raw += '\0';
      pad(raw);
    }
    // Only types '0' and '7' carry data here. For others the size is 0 and `data` is dropped,
    // because a reader uses the size to find the next header.
    const uint64_t size = (e.type == '0' || e.type == '7') ? e.data.size() : 0;
    raw += header(e.name, e.type, e.mode, size, e.link);
    if (size) {
      raw += e.data;
      pad(raw);
    }
  }
  // Two zero blocks mark the end of a tar archive.
  raw.append(1024, '\0');
  return gzip(raw);
}

// Defined here so that the header needs no OpenSSL types. It does not free the key itself;
// SigningKey's destructor does.
struct SigningKey::Key {
  EVP_PKEY* pkey = nullptr;
};

SigningKey::SigningKey() : key_(std::make_unique<Key>()) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  if (!ctx || EVP_PKEY_keygen_init(ctx) != 1 || EVP_PKEY_keygen(ctx, &key_->pkey) != 1) {
    EVP_PKEY_CTX_free(ctx);
    throw std::runtime_error("Ed25519 key generation failed");
  }
  EVP_PKEY_CTX_free(ctx);
}

SigningKey::~SigningKey() { EVP_PKEY_free(key_->pkey); }

static std::string hex(const unsigned char* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

std::string SigningKey::public_hex() const {
  unsigned char pub[32];
  size_t len = sizeof pub;
  if (EVP_PKEY_get_raw_public_key(key_->pkey, pub, &len) != 1) throw std::runtime_error("raw key");
  return hex(pub, len);
}

std::string SigningKey::sign_hex(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  static const unsigned char empty = 0;
  // An empty view may hold a null pointer, so an empty message is passed as a real address with
  // length 0.
  const auto* m = message.empty() ? &empty : reinterpret_cast<const unsigned char*>(message.data());
  // The digest argument is null because Ed25519 does its own hashing and takes the whole message
  // in one call.
  const bool ok = ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_->pkey) == 1 &&
                  EVP_DigestSign(ctx, sig, &len, m, message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  if (!ok) throw std::runtime_error("Ed25519 signing failed");
  return hex(sig, len);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  return hex(d, n);
}

nlohmann::ordered_json signed_manifest(const SigningKey& key, std::string_view version,
                                       std::string_view url, std::string_view archive,
                                       nlohmann::ordered_json notes) {
  // The same digest goes into the signed text and the "sha256" field, so the two cannot differ.
  // The url and notes are not part of the signed text.
  const std::string digest = sha256_hex(archive);
  const std::string text =
      "vantrel|" + std::string(version) + "|" + digest + "|" + std::to_string(archive.size());
  return nlohmann::ordered_json{{"version", version},
                                {"url", url},
                                {"size", archive.size()},
                                {"sha256", digest},
                                {"signature", key.sign_hex(text)},
                                {"notes", std::move(notes)}};
}

std::string install_script() {
  std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/tools/release/install", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  // A file that cannot be opened leaves the stream empty, so this one test covers both a missing
  // and an empty script.
  if (ss.str().empty()) throw std::runtime_error("tools/release/install not found");
  return ss.str();
}

std::string release_archive(const std::filesystem::path& program_files) {
  std::vector<TarEntry> entries;
  entries.push_back({"install", install_script(), '0', 0755, ""});
  entries.push_back({"files", "", '5', 0755, ""});
  // The iterator gives a folder before its contents, so each folder's entry precedes the files in
  // it. The order among siblings is not specified.
  for (auto it = std::filesystem::recursive_directory_iterator(program_files);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel =
        "files/" + std::filesystem::relative(it->path(), program_files).string();
    if (it->is_directory()) {
      entries.push_back({rel, "", '5', 0755, ""});
    } else if (it->is_regular_file()) {
      std::ifstream in(it->path(), std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      const auto perms = std::filesystem::status(it->path()).permissions();
      const bool exec =
          (perms & std::filesystem::perms::owner_exec) != std::filesystem::perms::none;
      // Only the owner's execute bit survives: a file with mode 0700 is stored as 0755 and one
      // with 0640 as 0644.
      entries.push_back({rel, ss.str(), '0', exec ? 0755u : 0644u, ""});
    }
  }
  return tar_gz(entries);
}

}  // namespace vantrel::fakes
