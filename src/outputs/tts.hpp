#pragma once
// Spoken alerts. Each text is turned into a WAV file once, by the speech script, and kept in a
// cache folder, so the next alert with the same words and language plays at once. One thread
// ("ses") works through a short queue and plays one sound at a time, so alerts never overlap.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/log.hpp"
#include "platform/sound.hpp"

namespace vantrel {

inline constexpr size_t SPEECH_QUEUE = 20;
inline constexpr double SPEECH_SCRIPT_TIMEOUT = 20.0;
// A cached file of this many bytes or fewer is made again.
inline constexpr uintmax_t MIN_SPEECH_BYTES = 1000;

class Speaker {
 public:
  // Makes the cache folder (with its parents) and starts the thread "ses".
  Speaker(std::filesystem::path cache_dir, LogFn log,
          std::filesystem::path script = speech_script());
  // Pending texts are dropped; a script run or a sound under way is ended.
  ~Speaker();
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Queues the text without waiting. An empty text, a disabled speaker or a full queue drops it.
  void say(std::string text, std::string lang = "tr");
  void set_enabled(bool on);
  bool enabled() const;

  // The first 16 hex digits of the SHA-1 of "{lang}:{text}", and ".wav".
  static std::string cache_name(std::string_view text, std::string_view lang);
  std::filesystem::path cache_path(std::string_view text, std::string_view lang) const;
  // Waits until the queue is empty and nothing is being made or played; false when `limit_s`
  // passed first.
  bool wait_idle(double limit_s = 30.0) const;

 private:
  void run(std::stop_token stop);
  void speak(const std::string& text, const std::string& lang, std::stop_token stop);
  void play(const std::filesystem::path& wav, std::stop_token stop);
  void beep(std::stop_token stop);

  const std::filesystem::path dir_;
  const std::filesystem::path script_;
  const LogFn log_;

  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  std::deque<std::pair<std::string, std::string>> queue_;
  bool busy_ = false;
  bool enabled_ = true;
  bool unavailable_logged_ = false;

  std::jthread thread_;  // last: ends before the members it uses
};

}  // namespace vantrel
