#pragma once
// Credential protection on Linux: AES-256-GCM with a random key per user, kept in a file that only
// the user can read, in the user's configuration folder.

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace vantrel {

// The program's folder in the user's configuration folder: `xdg_config_home` + "/vantrel" when it
// is an absolute path, else `home` + "/.config/vantrel"; empty when neither is usable.
std::filesystem::path user_config_dir(std::optional<std::string_view> xdg_config_home,
                                      std::optional<std::string_view> home);
// The same from the environment (HOME falling back to the password database).
std::filesystem::path user_config_dir();

// Stored form: "enc:v1:" followed by the Base64 of nonce (12 bytes), ciphertext and tag (16 bytes).
class LinuxCredentialProtector final : public CredentialProtector {
 public:
  static constexpr std::string_view PREFIX = "enc:v1:";
  static constexpr std::string_view KEY_FILE = "anahtar";

  // The key lives in `key_dir`/"anahtar". The first protect creates the folder (mode 0700) and
  // the key (mode 0600) when they are missing; unprotect never creates anything. An existing
  // folder of the user's that others may enter is tightened to 0700 at the first use.
  explicit LinuxCredentialProtector(std::filesystem::path key_dir);
  ~LinuxCredentialProtector() override;

  std::optional<std::string> protect(std::string_view plain) override;
  std::optional<std::string> unprotect(std::string_view stored) override;
  bool is_protected(std::string_view stored) const override;

 private:
  using Key = std::array<unsigned char, 32>;
  // The key, read from its file or (when `create`) made; nothing when it cannot be had.
  const Key* key(bool create);

  std::filesystem::path dir_;
  std::mutex mu_;  // guards key_ and tightened_
  std::optional<Key> key_;
  bool tightened_ = false;
};

}  // namespace vantrel
