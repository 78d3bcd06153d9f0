/*
 * Encrypts credentials with AES-256-GCM under a key kept in a file in the user's configuration
 * folder. Both protect and unprotect get the key through key(), which caches it under the mutex
 * once read and creates a missing one for protect alone. The two methods share one layout, nonce
 * then ciphertext then tag, and must change together. A failure in either gives nothing, without
 * telling a missing key from damaged text.
 */
#include "platform/linux/credentials.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vantrel {

namespace {

constexpr size_t NONCE = 12;
constexpr size_t TAG = 16;

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherCtx new_ctx() { return CipherCtx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

std::string base64(const unsigned char* data, size_t n) {
  // EVP_EncodeBlock also writes a closing zero, hence the extra byte, which its result does not
  // count: 28 bytes need 41 here and are cut to 40 characters.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

bool is_b64_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// Strict: EVP_DecodeBlock alone skips blanks and does not report the padding.
std::optional<std::vector<unsigned char>> unbase64(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || text.size() > INT_MAX / 2) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
  // At most two "=" were counted as padding, so a third one, or one in the middle, is met here and
  // refused.
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (!is_b64_char(text[i])) return std::nullopt;
  }
  std::vector<unsigned char> out(text.size() / 4 * 3);
  int len = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
  // EVP_DecodeBlock gives three bytes for every four characters, padding included: 40 characters
  // ending in "==" decode to 30 bytes, of which 28 are real.
  if (len < 0 || static_cast<size_t>(len) < pad) return std::nullopt;
  out.resize(static_cast<size_t>(len) - pad);
  return out;
}

// Sets `missing` only when the file does not exist. A link, an unreadable file or one of the wrong
// length gives nothing with `missing` false, so key() does not try to create a key in its place.
std::optional<std::array<unsigned char, 32>> read_key(const std::filesystem::path& file,
                                                      bool& missing) {
  missing = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  std::array<unsigned char, 33> buf{};  // one spare byte tells a longer file apart
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::read(fd, buf.data() + got, buf.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != 32) {
    OPENSSL_cleanse(buf.data(), buf.size());
    return std::nullopt;
  }
  std::array<unsigned char, 32> key{};
  std::copy_n(buf.begin(), 32, key.begin());
  OPENSSL_cleanse(buf.data(), buf.size());
  return key;
}

// mkdir -p with mode 0700 for every folder it makes.
bool make_dirs(const std::filesystem::path& dir) {
  std::filesystem::path sofar;
  for (const auto& part : dir) {
    sofar /= part;
    // A part that exists, such as "/" itself, answers EEXIST and is passed over. A plain file does
    // the same, so the stat below checks what the path ends in.
    if (::mkdir(sofar.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes a fresh key under a unique name and links it into place, so a reader never sees a
// half-written key and of two racing processes exactly one key wins.
bool publish_key(const std::filesystem::path& dir, const std::filesystem::path& file) {
  unsigned char key[32];
  unsigned char tag[8];
  if (RAND_bytes(key, sizeof key) != 1 || RAND_bytes(tag, sizeof tag) != 1) return false;
  std::string name = std::string(LinuxCredentialProtector::KEY_FILE) + ".";
  for (unsigned char b : tag)
    name += "0123456789abcdef"[b >> 4], name += "0123456789abcdef"[b & 15];
  std::filesystem::path tmp = dir / (name + ".tmp");
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(key, sizeof key);
    return false;
  }
  // The umask may have taken bits from the mode given to open, so it is set again. The fsync comes
  // before the link, so the key's data is flushed before the final name appears. A short write
  // counts as a failure.
  bool ok =
      ::fchmod(fd, 0600) == 0 && ::write(fd, key, sizeof key) == sizeof key && ::fsync(fd) == 0;
  OPENSSL_cleanse(key, sizeof key);
  // close stands first so that it runs even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  // EEXIST: another process published first; its key is the one to use.
  if (ok && ::link(tmp.c_str(), file.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  return ok;
}

// A folder of ours that others may read (made before the key lived there, or by hand) is made
// the user's only; someone else's folder is left alone.
void tighten_dir(const std::filesystem::path& dir) {
  // The check and the change of mode go through one descriptor, so both concern the same folder
  // even if the path is replaced in between.
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  // 077 covers the rights of group and others: 0755 has some of them and becomes 0700, while 0700
  // is not touched.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) {
    ::fchmod(fd, st.st_mode & 0700);
  }
  ::close(fd);
}

// An empty variable counts as unset. The view points into the environment itself, so it holds only
// until the variable is changed.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

std::filesystem::path user_config_dir(std::optional<std::string_view> xdg_config_home,
                                      std::optional<std::string_view> home) {
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    return std::filesystem::path(*xdg_config_home) / "vantrel";
  }
  if (home && !home->empty() && home->front() == '/') {
    return std::filesystem::path(*home) / ".config" / "vantrel";
  }
  return {};
}

std::filesystem::path user_config_dir() {
  std::optional<std::string_view> home = env("HOME");
  // Declared out here because `home` only views it and is still read in the call at the end.
  std::string pw_home;
  if (!home) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
      pw_home = pw->pw_dir;
      home = pw_home;
    }
  }
  return user_config_dir(env("XDG_CONFIG_HOME"), home);
}

std::shared_ptr<CredentialProtector> make_credential_protector() {
  return std::make_shared<LinuxCredentialProtector>(user_config_dir());
}

LinuxCredentialProtector::LinuxCredentialProtector(std::filesystem::path key_dir)
    : dir_(std::move(key_dir)) {}

LinuxCredentialProtector::~LinuxCredentialProtector() {
  if (key_) OPENSSL_cleanse(key_->data(), key_->size());
}

// key_ is assigned only while it is empty, so the returned pointer stays good after the lock is
// released, for as long as this object lives. A failed read is not remembered: the next call tries
// again.
const LinuxCredentialProtector::Key* LinuxCredentialProtector::key(bool create) {
  std::lock_guard lock(mu_);
  if (key_) return &*key_;
  if (dir_.empty()) return nullptr;
  if (!tightened_) {
    tighten_dir(dir_);
    tightened_ = true;
  }
  std::filesystem::path file = dir_ / KEY_FILE;
  bool missing = false;
  key_ = read_key(file, missing);
  // A damaged key file is left alone: replacing it would lose nothing readable now, but it is
  // the user's file and may be restored.
  if (!key_ && missing && create && make_dirs(dir_) && publish_key(dir_, file)) {
    // Read back from the file, because the key in place may be the one another process published.
    key_ = read_key(file, missing);
  }
  return key_ ? &*key_ : nullptr;
}

// Looks at the prefix only; text that passes may still fail to decode or decrypt.
bool LinuxCredentialProtector::is_protected(std::string_view stored) const {
  return stored.substr(0, PREFIX.size()) == PREFIX;
}

std::optional<std::string> LinuxCredentialProtector::protect(std::string_view plain) {
  // Keeps the lengths given to OpenSSL, and that of the Base64 text, within an int.
  if (plain.size() > INT_MAX / 2) return std::nullopt;
  const Key* k = key(true);
  if (!k) return std::nullopt;
  // One buffer holds the whole stored form: a 6-byte value takes 12 + 6 + 16 = 34 bytes, which
  // become 48 Base64 characters after the prefix.
  std::vector<unsigned char> buf(NONCE + plain.size() + TAG);
  unsigned char* nonce = buf.data();
  unsigned char* ct = nonce + NONCE;
  // GCM must never use a nonce twice under one key, so each call draws a new one; equal values
  // therefore give different stored texts.
  if (RAND_bytes(nonce, NONCE) != 1) return std::nullopt;
  CipherCtx ctx = new_ctx();
  int len = 0;
  int fin = 0;
  // GCM ciphertext is as long as the plaintext, which the size check relies on to place the tag.
  // The tag can be fetched only after the final step.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k->data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), ct + len, &fin) != 1 ||
      static_cast<size_t>(len + fin) != plain.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG, ct + plain.size()) != 1) {
    return std::nullopt;
  }
  return std::string(PREFIX) + base64(buf.data(), buf.size());
}

std::optional<std::string> LinuxCredentialProtector::unprotect(std::string_view stored) {
  if (!is_protected(stored)) return std::nullopt;
  std::optional<std::vector<unsigned char>> raw = unbase64(stored.substr(PREFIX.size()));
  // Shorter data would make the subtraction below wrap around. Exactly 28 bytes is valid and
  // stands for an empty value.
  if (!raw || raw->size() < NONCE + TAG) return std::nullopt;
  // No key is made here: a new one could not decrypt text written under another.
  const Key* k = key(false);
  if (!k) return std::nullopt;
  size_t n = raw->size() - NONCE - TAG;
  unsigned char* nonce = raw->data();
  unsigned char* ct = nonce + NONCE;
  unsigned char* tag = ct + n;
  std::string plain(n, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  CipherCtx ctx = new_ctx();
  int len = 0;
  int fin = 0;
  // The update step writes plaintext before anything is verified; only the final step checks the
  // tag, which must be set before it. Until that succeeds `plain` must not leave this function,
  // and on failure it is wiped.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, k->data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out, &len, ct, static_cast<int>(n)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) != 1) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

}  // namespace vantrel
