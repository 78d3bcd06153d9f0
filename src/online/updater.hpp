#pragma once
// New releases from the maker's web service. The service itself is not trusted: a release is
// installed only when an Ed25519 signature under the built-in release key covers the product,
// version, digest and size, and the downloaded file has exactly that digest and size. On Linux the
// release is a gzip-compressed tar archive whose top-level "install" program replaces the
// program's own files once this process has ended and starts the new version.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "shell/json.hpp"
#include "shell/log.hpp"
#include "shell/settings.hpp"
#include "shell/version.hpp"

namespace vantrel {

inline constexpr std::string_view PRODUCT = "vantrel";
// The maker's release key (64 hex digits), a build setting; empty in builds made without one,
// which then refuse every release.
inline constexpr std::string_view RELEASE_PUBKEY = VANTREL_RELEASE_PUBKEY;
// Whether this build was made to be installed; a development build never installs a release.
inline constexpr bool INSTALLED_BUILD = VANTREL_INSTALLED_BUILD;
inline constexpr uint64_t MAX_SIZE = 314572800;
inline constexpr double CHECK_EVERY = 21600;
inline constexpr double IDLE_BEFORE_INSTALL = 120;
// A manifest is a few hundred bytes; anything past this is not one.
inline constexpr size_t MANIFEST_MAX = 64 * 1024;
inline constexpr size_t DOWNLOAD_BLOCK = 65536;

// site() + "/api/v1/products/vantrel/latest"
std::string default_source();
// site() + "/p/vantrel"
std::string product_page();

// The manifest as received, with "notes" reduced to one text and "page" set to product_page().
struct ReleaseInfo {
  Json data = Json::object();

  std::string version() const;
  std::string url() const;
  std::string sha256() const;
  std::string signature() const;
  std::string notes() const;
  std::string page() const;
};

// The manifest at `source` for the language `lang`; nothing for an empty source (no request), a
// failed request, an error status, a body that is not a JSON object or one without a text
// "version" (also one over MANIFEST_MAX bytes).
std::optional<ReleaseInfo> fetch(const std::string& source, std::string_view lang,
                                 std::stop_token stop = {});
// The manifest in an answer body, as fetch reads it.
std::optional<ReleaseInfo> parse_manifest(std::string_view body, std::string_view lang);

// The first three runs of decimal digits of a version text; {0} when it has none.
std::vector<uint64_t> version_key(std::string_view version);
// True when `info` is present and its version compares greater than `current`.
bool newer(const std::optional<ReleaseInfo>& info, std::string_view current = VERSION);

// Hex of either case into bytes; nothing for an odd length or a non-hex character.
std::optional<std::vector<uint8_t>> decode_hex(std::string_view hex);
// "vantrel|<version>|<sha256>|<size>", or nothing when a field is missing or the size is not a
// whole number.
std::optional<std::string> signed_text(const ReleaseInfo& info);
bool verify_manifest(const ReleaseInfo& info, std::string_view pubkey_hex = RELEASE_PUBKEY);
// RFC 8032 Ed25519 verification, cofactorless, refusing non-canonical keys, R and S. Never
// throws.
bool ed25519_verify(std::span<const uint8_t> pub, std::span<const uint8_t> msg,
                    std::span<const uint8_t> sig);

// The failure messages a download or launch may end with besides the transport's own.
inline constexpr std::string_view UP_BAD_SIGNATURE = "imza dogrulanamadi";
inline constexpr std::string_view UP_BAD_MANIFEST = "gecersiz surum bilgisi";
inline constexpr std::string_view UP_TOO_LARGE = "dosya beklenenden buyuk";
inline constexpr std::string_view UP_CORRUPT = "dosya bozuk indi (SHA-256 tutmadi)";

struct UpdateStep {
  bool ok = false;
  std::string message;  // the failure message; empty on success
  std::filesystem::path path;
};

using ProgressFn = std::function<void(double fraction)>;

struct DownloadOptions {
  std::string pubkey_hex{RELEASE_PUBKEY};
  std::filesystem::path temp_dir;  // empty: the user's temporary folder
  std::stop_token stop{};
};

// "Vantrel_Kurulum_<version>.tar.gz" in the temporary folder, downloaded only after the manifest
// checks passed and kept only when its size and digest are the signed ones.
std::string release_file_name(std::string_view version);
UpdateStep download(const ReleaseInfo& info, const ProgressFn& progress = {},
                    const DownloadOptions& options = {});

// Unpacks a verified release archive into a fresh temporary folder and starts its top-level
// "install" detached with `program_folder` and `pid` as its arguments, with no more rights than
// this process. `path` of the result is the unpacked folder.
UpdateStep run_installer(const std::filesystem::path& archive,
                         const std::filesystem::path& program_folder, int pid,
                         const std::filesystem::path& temp_dir = {});

struct UpdaterOptions {
  std::string pubkey_hex{RELEASE_PUBKEY};
  bool installed = INSTALLED_BUILD;
  std::string current{VERSION};
  std::filesystem::path program_folder;  // empty: the running program's folder
  int pid = 0;                           // 0: this process
  std::filesystem::path temp_dir;        // empty: the user's temporary folder
  std::shared_ptr<Clock> clock = real_clock();
  LogFn log{};
};

class Updater {
 public:
  using OnNew = std::function<void(const ReleaseInfo&)>;
  using OnDone = std::function<void(const std::string& message)>;

  // `settings` is the whole settings document ("update_source", "update_channel",
  // "auto_update").
  explicit Updater(SettingsSection settings, OnNew on_new = {}, UpdaterOptions options = {});
  // Stops running checks and waits for them and for an install under way.
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  std::string source() const;
  // The "auto_update" switch, default on.
  bool auto_update() const;

  // One check on the caller's thread; without `force` at most one per 60 s.
  std::optional<ReleaseInfo> check(bool force = false);
  void check_async();
  bool due(double now) const;
  bool can_install() const;
  // Downloads, verifies and launches on a background thread, then calls `on_done` there with
  // an empty message on success or the failure message. Does nothing while downloading or with
  // nothing available.
  void install_async(OnDone on_done);

  std::optional<ReleaseInfo> available() const;
  bool checked() const;
  double last_check() const;
  // "", "downloading" or "error:<message>".
  std::string state() const;
  double progress() const;

 private:
  struct Worker {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void spawn_(std::string name, std::function<void(std::stop_token)> body);
  UpdateStep install_(const ReleaseInfo& info, std::stop_token stop);

  SettingsSection settings_;
  OnNew on_new_;
  UpdaterOptions options_;

  mutable std::mutex mu_;
  std::optional<ReleaseInfo> available_;
  bool checked_ = false;
  double last_check_ = 0;
  std::string state_;
  double progress_ = 0;

  std::mutex workers_mu_;
  std::list<Worker> workers_;
};

}  // namespace vantrel
