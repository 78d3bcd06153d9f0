#pragma once
// Release archives as the maker would publish them, for tests and for trying the updater by
// hand: a gzip-compressed ustar archive of chosen entries (hostile ones too), an Ed25519 key pair
// made at run time, and the signed manifest for an archive.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::fakes {

struct TarEntry {
  std::string name;
  std::string data;  // file bytes
  char type = '0';   // '0' file, '5' folder, '2' symlink, '1' hard link, '3' device, ...
  uint32_t mode = 0644;
  std::string link;  // target of a link
};

// The tar bytes (ustar headers, names past 100 bytes as GNU long-name records), gzip-compressed.
std::string tar_gz(const std::vector<TarEntry>& entries);

// An Ed25519 key pair made at run time.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The public key as 64 lower-case hex digits.
  std::string public_hex() const;
  // The 64-byte signature of `message` as 128 lower-case hex digits.
  std::string sign_hex(std::string_view message) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
};

std::string sha256_hex(std::string_view bytes);

// The manifest of `archive` for `version` at `url`, signed over
// "vantrel|<version>|<sha256>|<size>".
nlohmann::ordered_json signed_manifest(const SigningKey& key, std::string_view version,
                                       std::string_view url, std::string_view archive,
                                       nlohmann::ordered_json notes = "");

// The release's installer, the same script a real release carries (tools/release/install).
std::string install_script();

// A release archive of a program folder: "install" at the top and the folder's files under
// "files/".
std::string release_archive(const std::filesystem::path& program_files);

}  // namespace vantrel::fakes
