#pragma once
// The settings document "ayarlar.json": one JSON object shared by the overlay, which loads and
// saves it, and the components bound to its sections. Unknown members and the file's key order
// are kept. Credentials are plain in memory and protected on disk.

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.hpp"
#include "platform/shared_mutex.hpp"
#include "shell/json_fwd.hpp"
#include "shell/kinds.hpp"
#include "shell/log.hpp"

namespace vantrel {

// The credential members, as (section, member).
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 4> CREDENTIALS = {{
    {"account", "token"},
    {"notify", "tg_token"},
    {"notify", "dc_webhook"},
    {"obs", "password"},
}};

// The document held in `bytes`: the JSON object, else (invalid, not an object, nested absurdly
// deep) an empty object, and `broken` (when given) tells that non-empty bytes were not a settings
// document.
Json parse_settings(std::string_view bytes, bool* broken = nullptr);
// The file text: two-space indentation, every non-ASCII character as \u escapes; invalid UTF-8 in
// a text becomes U+FFFD instead of failing the save.
std::string dump_settings(const Json& doc);
// The unreadable bytes a JSON store was loaded from, kept beside it as "<path>.bozuk" before its
// first save replaces them, and then let go. False while that copy cannot be written: the caller
// then writes nothing, so the broken file stays until it is kept.
bool keep_broken_aside(const std::filesystem::path& path, std::optional<std::string>& broken);

namespace detail {
struct SettingsDoc;
// Member `key` of `section` as T (bool, int, int64_t, double, std::string); nothing when
// `section` is not an object or the member is absent or of another type.
template <class T>
std::optional<T> member_as(const Json& section, std::string_view key);
}  // namespace detail

// A live reference to one top-level member of a settings document, or to the whole document.
// Copies refer to the same place; the member is looked up at every use, so a section replaced or
// removed by someone else is seen at once. Every access holds the document's lock: readers share
// it, changes take it alone. The callbacks must not call back into the same document.
class SettingsSection {
 public:
  // A section of a private, empty document: reads give the defaults, changes stay here. For
  // components that run without a settings file.
  SettingsSection();

  // f(const Json&) with the member (null when absent). Returns f's result by value.
  template <class F>
  auto read(F&& f) const {
    std::shared_lock lock(mutex());
    return std::forward<F>(f)(lookup());
  }
  // f(Json&) with the member, inserted as null when absent (and removed again when f leaves it
  // null). Returns f's result by value.
  template <class F>
  auto change(F&& f) {
    std::unique_lock lock(mutex());
    Tidy tidy(*this);
    return std::forward<F>(f)(target());
  }

  // A copy of the member (null when absent).
  Json get() const;
  bool exists() const;
  // Replaces the whole member.
  void replace(Json value);

  // Member `key` of an object section as T; `fallback` when the section is not an object or the
  // member is absent or of another type.
  template <class T>
  T value(std::string_view key, T fallback) const {
    return read([&](const Json& j) { return detail::member_as<T>(j, key).value_or(fallback); });
  }
  std::string value(std::string_view key, const char* fallback) const {
    return value<std::string>(key, fallback);
  }
  bool contains(std::string_view key) const;
  // Sets member `key`; a section that is not an object becomes one first.
  void set(std::string_view key, Json value);
  void erase(std::string_view key);

 private:
  friend class Settings;
  SettingsSection(std::shared_ptr<detail::SettingsDoc> doc, std::optional<std::string> key);
  SharedMutex& mutex() const;
  // Under the lock: the member (null when absent), and the member inserted as null when absent.
  const Json& lookup() const;
  Json& target();

  // Keeps the document's shape after a change: the whole document stays an object, and a member
  // that the change inserted but left null is removed again.
  class Tidy {
   public:
    explicit Tidy(SettingsSection& section);
    ~Tidy();
    Tidy(const Tidy&) = delete;
    Tidy& operator=(const Tidy&) = delete;

   private:
    SettingsSection& section_;
    bool had_;
  };

  std::shared_ptr<detail::SettingsDoc> doc_;
  std::optional<std::string> key_;  // nothing: the whole document
};

class Settings {
 public:
  // An empty document that lives in memory only; save writes nothing.
  Settings();
  // Loads `path`. A missing or unreadable file, anything but a regular file (a pipe is never
  // waited on), invalid JSON or a top level that is not an object gives an empty document; a
  // broken file is copied to `path` + ".bozuk" before the first save replaces it. "alpha" and
  // "scale" are brought into their ranges. Protected credentials are opened through `protector`;
  // one that does not open (altered, another user's, key lost or damaged) reads as "" and keeps
  // its stored form in the file. Plain ones are taken as they are. `log` hears, once, what could
  // not be read or opened; never a credential.
  Settings(std::filesystem::path path, std::shared_ptr<CredentialProtector> protector,
           LogFn log = {});
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  // Writes the whole document over the file in one step, credentials protected. A credential
  // that cannot be protected now (no usable key) is never written in the clear: the file keeps
  // what it held for it, and the rest is saved. False when nothing was written (no path, the file
  // or the copy of a broken one cannot be written); the file and the document are then
  // unchanged. Never throws. Saves are serialised, so the last save writes the latest document.
  bool save();

  SettingsSection root() const;
  SettingsSection section(std::string key) const;
  // The member `key`, inserted with `fallback` first when absent.
  SettingsSection bind(std::string key, Json fallback);

  template <class F>
  auto read(F&& f) const {
    return root().read(std::forward<F>(f));
  }
  template <class F>
  auto change(F&& f) {
    return root().change(std::forward<F>(f));
  }
  // A copy of the whole document (credentials plain).
  Json snapshot() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  // A credential's text in the file as last read or written.
  struct Stored {
    std::optional<std::string> plain;  // nothing: it did not open
    std::string text;
    bool is_protected = true;
  };

  std::filesystem::path path_;
  std::shared_ptr<CredentialProtector> protector_;
  LogFn log_;
  std::shared_ptr<detail::SettingsDoc> doc_;
  std::mutex save_mu_;  // guards the members below; one save at a time
  // Keyed by "section.member", so an unchanged value is written back as it was.
  std::map<std::string, Stored> stored_;
  std::optional<std::string> broken_;       // bytes of a broken file, until they are kept
  std::set<std::string> told_unprotected_;  // logged once per credential
};

// The hub's switches with their defaults; `voice` is false when the program started silent.
Json default_options(bool voice = true);
// Copies into `options` each member of `stored` that `options` already has with a value of the
// same kind (flag or whole number); other members are ignored.
void take_options(Json& options, const Json& stored);

// The members the overlay reads at start and overwrites at every save.
struct OverlaySettings {
  std::string lang = "tr";  // "tr" or "en"
  double scale = 1.0;
  bool locked = false;
  Metric metric = Metric::DPS;
  std::array<int, 2> main_xy{60, 200};
};

// With defaults for absent or mistyped members; the position from `main_xy`, else the legacy `x`
// and `y`.
OverlaySettings read_overlay_settings(const Json& doc);
// The save's own members: `alpha` 0.92 when absent; `main_xy`, `locked`, `scale`, `lang`,
// `options` and `metric` overwritten. Everything else stays, `x` and `y` included.
void write_overlay_settings(Json& doc, const OverlaySettings& s, const Json& options);

}  // namespace vantrel
